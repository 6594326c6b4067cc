/*
 * Builds hive files in memory by appending cells to one bin buffer that starts with an "hbin"
 * header, each add returning the new cell's offset from the start of the bins area. Static
 * builders make nk, vk and list record bytes without a size field; addCell and addRawCell put the
 * size field in front. Any field can be patched with put16/put32/put64 until image() copies the
 * buffer, pads it to a page, writes the bin size and puts a checksummed base block in front. Every
 * integer is written little-endian through write16.
 */
#include "hivewriter.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>
#include <algorithm>
#include <cstring>

namespace {

// Grows the array so the two bytes fit, letting records be built by writing at their current end;
// write32 and write64 write the low half first, which gives little-endian order.
void write16(QByteArray &bytes, int pos, std::uint16_t v)
{
    if (bytes.size() < pos + 2)
        bytes.resize(pos + 2);
    bytes[pos] = char(v & 0xFF);
    bytes[pos + 1] = char(v >> 8);
}

void write32(QByteArray &bytes, int pos, std::uint32_t v)
{
    write16(bytes, pos, std::uint16_t(v & 0xFFFF));
    write16(bytes, pos + 2, std::uint16_t(v >> 16));
}

void write64(QByteArray &bytes, int pos, std::uint64_t v)
{
    write32(bytes, pos, std::uint32_t(v & 0xFFFFFFFFu));
    write32(bytes, pos + 4, std::uint32_t(v >> 32));
}

constexpr int binHeaderSize = 0x20;
constexpr int pageSize = 0x1000;

}  // namespace

HiveWriter::HiveWriter()
{
    // The 0x20-byte bin header comes first, so the first cell lands at offset 0x20, the default
    // m_root; the bin size at offset 8 is filled in by image().
    m_bins = QByteArray(binHeaderSize, '\0');
    m_bins[0] = 'h';
    m_bins[1] = 'b';
    m_bins[2] = 'i';
    m_bins[3] = 'n';
}

std::uint32_t HiveWriter::addCell(const QByteArray &record, bool allocated, std::int32_t exactSize)
{
    // Four size-field bytes plus the record, rounded up to 8: an 80-byte nk record (name "ROOT")
    // gives 84, then 88. An allocated cell stores it negated, -88.
    std::int32_t size = exactSize ? exactSize : std::int32_t((4 + record.size() + 7) & ~7);
    return addRawCell(allocated ? -size : size, record, std::uint32_t(size));
}

std::uint32_t HiveWriter::addRawCell(std::int32_t sizeField, const QByteArray &record, std::uint32_t length)
{
    const std::uint32_t offset = std::uint32_t(m_bins.size());
    // The cell is never shorter than size field plus record, so a small `length` cannot cut the
    // record; any extra bytes are zero. The offset is the buffer length before the append.
    QByteArray cell(int(std::max<std::uint32_t>(length, std::uint32_t(4 + record.size()))), '\0');
    write32(cell, 0, std::uint32_t(sizeField));
    std::memcpy(cell.data() + 4, record.constData(), std::size_t(record.size()));
    m_bins.append(cell);
    return offset;
}

QByteArray HiveWriter::nkRecord(const Key &key)
{
    // Positions below are those of the cell, less its 4-byte size field.
    QByteArray r(0x50 - 4, '\0');
    r[0] = 'n';
    r[1] = 'k';
    write16(r, 0x06 - 4, key.flags);
    write64(r, 0x08 - 4, key.lastWriteTime);
    write32(r, 0x14 - 4, key.parentOffset);
    write32(r, 0x20 - 4, key.subkeyListOffset);
    write32(r, 0x24 - 4, 0xFFFFFFFF);  // volatile subkey list
    write32(r, 0x28 - 4, key.valueCount);
    write32(r, 0x2C - 4, key.valueListOffset);
    write32(r, 0x30 - 4, 0xFFFFFFFF);  // security
    write32(r, 0x34 - 4, 0xFFFFFFFF);  // class name
    // An override lets a test store a name length that disagrees with the name bytes actually
    // appended.
    const int nameLength = key.nameLengthOverride >= 0 ? key.nameLengthOverride : key.name.size();
    write16(r, 0x4C - 4, std::uint16_t(nameLength));
    r.append(key.name);
    return r;
}

QByteArray HiveWriter::vkRecord(const Value &value)
{
    QByteArray r(0x18 - 4, '\0');
    r[0] = 'v';
    r[1] = 'k';
    const int nameLength = value.nameLengthOverride >= 0 ? value.nameLengthOverride : value.name.size();
    write16(r, 0x06 - 4, std::uint16_t(nameLength));
    write32(r, 0x08 - 4, value.dataSize);
    write32(r, 0x0C - 4, value.dataOffset);
    write32(r, 0x10 - 4, value.dataType);
    write16(r, 0x14 - 4, value.flags);
    r.append(value.name);
    return r;
}

QByteArray HiveWriter::subkeyListRecord(const char signature[3], const QVector<std::uint32_t> &offsets,
                                        int countOverride)
{
    // lf and lh entries are 8 bytes, the offset then a hash left zero; li and ri entries are the
    // offset alone.
    const bool wide = signature[1] == 'f' || signature[1] == 'h';
    QByteArray r(4, '\0');
    r[0] = signature[0];
    r[1] = signature[1];
    write16(r, 2, std::uint16_t(countOverride >= 0 ? countOverride : offsets.size()));
    for (std::uint32_t offset : offsets) {
        const int pos = r.size();
        write32(r, pos, offset);
        if (wide)
            write32(r, pos + 4, 0);
    }
    return r;
}

QByteArray HiveWriter::valueListRecord(const QVector<std::uint32_t> &offsets)
{
    // Only the offsets, with no signature or count; the count is the key's valueCount.
    QByteArray r;
    for (std::uint32_t offset : offsets)
        write32(r, r.size(), offset);
    return r;
}

std::uint32_t HiveWriter::addKey(const Key &key, bool allocated)
{
    return addCell(nkRecord(key), allocated);
}

std::uint32_t HiveWriter::addValue(const Value &value, bool allocated)
{
    return addCell(vkRecord(value), allocated);
}

std::uint32_t HiveWriter::addValueWithData(const QByteArray &name, std::uint32_t dataType, const QByteArray &data,
                                           bool allocated)
{
    Value v;
    v.name = name;
    v.dataType = dataType;
    v.dataSize = std::uint32_t(data.size());
    // Data of up to 4 bytes goes into dataOffset itself, zero-padded: "\x78\x56\x34\x12" becomes
    // 0x12345678. Longer data gets its own cell before the vk, with the same allocated state.
    if (data.size() <= 4) {
        QByteArray field = data;
        field.append(QByteArray(4 - data.size(), '\0'));
        std::memcpy(&v.dataOffset, field.constData(), 4);  // little-endian host
    } else {
        v.dataOffset = addCell(data, allocated);
    }
    return addValue(v, allocated);
}

QByteArray HiveWriter::laidOut(std::int32_t sizeField, const QByteArray &record, int length)
{
    QByteArray bytes(4, '\0');
    write32(bytes, 0, std::uint32_t(sizeField));
    bytes += record;
    bytes.append(QByteArray(std::max(0, length - bytes.size()), '\0'));
    return bytes;
}

QByteArray HiveWriter::nkLaid(const Key &key)
{
    // The full nk length, 0x50 bytes with size field plus the name, rounded to 8: a one-byte name
    // gives 0x51, then 0x58. The positive size field makes it read as free.
    const int length = (0x50 + key.name.size() + 7) & ~7;
    return laidOut(length, nkRecord(key), length);
}

QByteArray HiveWriter::vkLaid(const Value &value)
{
    const int length = (0x18 + value.name.size() + 7) & ~7;
    return laidOut(length, vkRecord(value), length);
}

std::uint32_t HiveWriter::addFreeCell(const QByteArray &cell)
{
    // The first 4 bytes of `cell` are dropped because addRawCell writes its own size field, set to
    // the cell's whole length and positive, hence free.
    return addRawCell(std::int32_t(cell.size()), cell.mid(4), std::uint32_t(cell.size()));
}

std::uint32_t HiveWriter::addSubkeyList(const char signature[3], const QVector<std::uint32_t> &offsets)
{
    return addCell(subkeyListRecord(signature, offsets));
}

std::uint32_t HiveWriter::addValueList(const QVector<std::uint32_t> &offsets)
{
    return addCell(valueListRecord(offsets));
}

void HiveWriter::put16(std::uint32_t cellOffset, std::uint32_t position, std::uint16_t value)
{
    // The position counts from the cell's size field, as the nk field offsets do; writing past the
    // end grows the buffer.
    write16(m_bins, int(cellOffset + position), value);
}

void HiveWriter::put32(std::uint32_t cellOffset, std::uint32_t position, std::uint32_t value)
{
    write32(m_bins, int(cellOffset + position), value);
}

void HiveWriter::put64(std::uint32_t cellOffset, std::uint32_t position, std::uint64_t value)
{
    write64(m_bins, int(cellOffset + position), value);
}

QByteArray HiveWriter::image() const
{
    QByteArray bins = m_bins;
    // Pads a copy to whole 4 KiB pages, e.g. 0x130 bytes to 0x1000 with a tail of 0xED0. m_bins
    // stays as it is, so cells can still be added and image() called again.
    const int padded = (bins.size() + pageSize - 1) / pageSize * pageSize;
    const int tail = padded - bins.size();
    if (tail > 0) {
        QByteArray rest(tail, '\0');
        if (m_fillTail && tail >= 8)
            write32(rest, 0, std::uint32_t(tail));  // one free cell up to the page's end
        bins.append(rest);
    }
    // Written after padding so the size covers the whole bin.
    write32(bins, 8, std::uint32_t(bins.size()));  // the bin's own size

    QByteArray base(pageSize, '\0');
    std::memcpy(base.data(), "regf", 4);
    write32(base, 0x04, 1);
    write32(base, 0x08, 1);
    write32(base, 0x14, 1);
    write32(base, 0x18, 5);
    // The root cell offset and, below, the hive bins data size, which setHiveBinsDataSize can
    // replace with a wrong one.
    write32(base, 0x24, m_root);
    write32(base, 0x28, m_hasBinsSizeOverride ? m_binsSizeOverride : std::uint32_t(bins.size()));
    // At most 32 UTF-16 units, 64 bytes, from offset 0x30.
    const QByteArray name = utf16(m_fileName.left(32));
    std::memcpy(base.data() + 0x30, name.constData(), std::size_t(name.size()));
    // The XOR of the base block's first 127 u32, so that hivex accepts it.
    std::uint32_t checksum = 0;
    // Covers offsets 0 to 0x1F8, 127 words; it runs after every other base-block field is written,
    // so it must stay last.
    for (int pos = 0; pos < 0x1FC; pos += 4) {
        std::uint32_t field;
        std::memcpy(&field, base.constData() + pos, 4);  // little-endian host
        checksum ^= field;
    }
    write32(base, 0x1FC, checksum);
    return base + bins;
}

bool HiveWriter::save(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = image();
    // Fails if the file cannot be opened or the write comes up short; an existing file is
    // truncated first.
    return file.write(bytes) == bytes.size();
}

QByteArray HiveWriter::utf16(const QString &text)
{
    QByteArray bytes;
    // Each UTF-16 code unit in little-endian order, with no terminator; a character outside the
    // basic plane gives two units.
    for (QChar c : text)
        write16(bytes, bytes.size(), c.unicode());
    return bytes;
}

std::uint64_t HiveWriter::fileTime(int year, int month, int day, int hour, int minute, int second)
{
    const QDateTime t(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    // FILETIME counts 100 ns ticks from 1601, hence the epoch shift and 10^7 ticks per second:
    // 1970-01-01 00:00:00 gives 116444736000000000.
    constexpr std::int64_t secondsFrom1601To1970 = 11644473600LL;
    return std::uint64_t(t.toSecsSinceEpoch() + secondsFrom1601To1970) * 10000000ULL;
}
