#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>

// Lays out small hive files byte by byte for the tests: a base block, one
// hive bin that grows as cells are added, and key, value, list and data
// cells. Every record helper returns the cell offset of the cell it wrote,
// counted from the start of the hive bins area, as the format counts them.
// Fields can be patched afterwards to build damaged files.
class HiveWriter
{
public:
    struct Key
    {
        QByteArray name;                 // stored as given (8-bit or UTF-16 bytes)
        std::uint16_t flags = 0x0020;    // non-zero: 8-bit name
        std::uint64_t lastWriteTime = 0; // FILETIME
        std::uint32_t parentOffset = 0;
        std::uint32_t subkeyListOffset = 0xFFFFFFFF;
        std::uint32_t valueCount = 0;
        std::uint32_t valueListOffset = 0xFFFFFFFF;
        int nameLengthOverride = -1;     // store this nameLength instead of name.size()
    };

    struct Value
    {
        QByteArray name;
        std::uint16_t flags = 0x0001;    // non-zero: 8-bit name
        std::uint32_t dataType = 1;
        std::uint32_t dataSize = 0;
        std::uint32_t dataOffset = 0;    // inline data or the data cell's offset
        int nameLengthOverride = -1;
    };

    HiveWriter();

    // A cell holding `record` (the bytes behind the size field), its size
    // rounded up to a multiple of 8 unless `exactSize` is given. Allocated
    // cells get a negative size.
    std::uint32_t addCell(const QByteArray &record, bool allocated = true, std::int32_t exactSize = 0);
    // A cell whose size field is written exactly as given, holding `record`
    // padded with zeros to `length` bytes in all.
    std::uint32_t addRawCell(std::int32_t sizeField, const QByteArray &record, std::uint32_t length);

    static QByteArray nkRecord(const Key &key);
    static QByteArray vkRecord(const Value &value);
    // "lf", "lh", "li" or "ri"; hashes of lf/lh entries are zero.
    static QByteArray subkeyListRecord(const char signature[3], const QVector<std::uint32_t> &offsets,
                                       int countOverride = -1);
    static QByteArray valueListRecord(const QVector<std::uint32_t> &offsets);

    std::uint32_t addKey(const Key &key, bool allocated = true);
    std::uint32_t addValue(const Value &value, bool allocated = true);
    // A value with its data laid out by the inline-data rule: up to 4 bytes
    // inline, more in a data cell of their own.
    std::uint32_t addValueWithData(const QByteArray &name, std::uint32_t dataType, const QByteArray &data,
                                   bool allocated = true);
    // A record as it lies in a cell: a 4-byte size field, then the record,
    // padded with zeros to `length` bytes in all.
    static QByteArray laidOut(std::int32_t sizeField, const QByteArray &record, int length);
    // A key or value record as it lies among others in a free cell: its size
    // field holds its own length, rounded up to a multiple of 8.
    static QByteArray nkLaid(const Key &key);
    static QByteArray vkLaid(const Value &value);
    // A free cell made of `cell`, size field included, which is set to the
    // cell's length.
    std::uint32_t addFreeCell(const QByteArray &cell);

    std::uint32_t addSubkeyList(const char signature[3], const QVector<std::uint32_t> &offsets);
    std::uint32_t addValueList(const QVector<std::uint32_t> &offsets);

    // Patching, at a cell offset plus a position inside the cell.
    void put16(std::uint32_t cellOffset, std::uint32_t position, std::uint16_t value);
    void put32(std::uint32_t cellOffset, std::uint32_t position, std::uint32_t value);
    void put64(std::uint32_t cellOffset, std::uint32_t position, std::uint64_t value);

    void setRoot(std::uint32_t cellOffset) { m_root = cellOffset; }
    void setFileName(const QString &name) { m_fileName = name; }
    // Store this hiveBinsDataSize instead of the bin's real size.
    void setHiveBinsDataSize(std::uint32_t size) { m_binsSizeOverride = size; m_hasBinsSizeOverride = true; }
    // Leave the rest of the last 4 KiB page unused instead of one free cell.
    void setFillTail(bool fill) { m_fillTail = fill; }

    // The whole file: base block, then the hive bin padded to 4 KiB.
    QByteArray image() const;
    bool save(const QString &path) const;

    // Bytes written so far into the hive bins area (the bin header included).
    std::uint32_t binsLength() const { return static_cast<std::uint32_t>(m_bins.size()); }

    static QByteArray utf16(const QString &text);
    // FILETIME of a UTC date and time.
    static std::uint64_t fileTime(int year, int month, int day, int hour, int minute, int second);

private:
    QByteArray m_bins;
    std::uint32_t m_root = 0x20;
    QString m_fileName;
    std::uint32_t m_binsSizeOverride = 0;
    bool m_hasBinsSizeOverride = false;
    bool m_fillTail = true;
};
