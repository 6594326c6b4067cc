/*
 * Tests how HiveReader turns a key's value records into rows. Each test builds a small hive with
 * HiveWriter, writes it to a fresh file, parses it and compares the root key's rows with the
 * expected name, type text and data text. The tables cover several areas: the type-to-text forms,
 * the choice between inline data and a data cell by the low 16 bits of the size, value counts,
 * list order and name rules. They also cover lists, records and data cut off at the image's end.
 * Cuts use left() at 0x1000 plus a cell offset, the base the tests' arithmetic counts offsets
 * from.
 */
#include "hivereader.h"
#include "hivewriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// The value rows of a key, through parse() on small hives: one row per
// listed value with its name, type text and data text.
class ValueRowsTest : public QObject
{
    Q_OBJECT

private:
    // Holds every hive file; initTestCase checks it was created, and QTemporaryDir deletes it with
    // its contents when the test object goes.
    QTemporaryDir m_dir;
    // Gives each rowsOf call its own file name, hive1, hive2 and so on.
    int m_files = 0;

    // Cuts each int to one char, so tables can list bytes such as 0xFF without casts; bytes({0xDE,
    // 0xAD}) has size 2.
    static QByteArray bytes(std::initializer_list<int> list)
    {
        QByteArray b;
        for (int v : list)
            b.append(char(v));
        return b;
    }

    // Reads the first four bytes little-endian, last byte first: 00 01 00 00 gives 0x100 = 256.
    // The field needs at least four bytes; every table row that reaches here gives exactly four.
    static std::uint32_t le32(const QByteArray &field)
    {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(field.at(i));
        return v;
    }

    // Lowercase hex pairs, each followed by a blank.
    static QString hexPairs(const QByteArray &data)
    {
        const QByteArray hex = data.toHex();
        QString text;
        // Steps two hex digits at a time: 0A FF gives "0a ff " with a trailing blank, and empty
        // data give an empty text, matching the expected hex texts in the tables.
        for (int i = 0; i < hex.size(); i += 2)
            text += QString::fromLatin1(hex.mid(i, 2)) + QLatin1Char(' ');
        return text;
    }

    // Lets expected texts hold NUL units and a 0xFEFF unit, which a C string literal would end at
    // or not hold.
    static QString chars(std::initializer_list<ushort> units)
    {
        QString s;
        for (ushort u : units)
            s.append(QChar(u));
        return s;
    }

    // Makes ROOT the hive's root and returns its offset so tests can patch it with put32; a list
    // offset of 0xFFFFFFFF gives a key with no value list.
    static std::uint32_t addRoot(HiveWriter &w, std::uint32_t valueCount, std::uint32_t valueListOffset)
    {
        HiveWriter::Key root;
        root.name = "ROOT";
        root.flags = 0x2C;
        root.valueCount = valueCount;
        root.valueListOffset = valueListOffset;
        const std::uint32_t offset = w.addKey(root);
        w.setRoot(offset);
        return offset;
    }

    // dataSize 4 keeps the data in the dataOffset field, so with the default type 4 the row's data
    // text is dataOffset in decimal: 1 unless a test passes another.
    static std::uint32_t addNamedValue(HiveWriter &w, const QByteArray &name, std::uint32_t dataType = 4,
                                       std::uint32_t dataOffset = 1)
    {
        HiveWriter::Value v;
        v.name = name;
        v.dataType = dataType;
        v.dataSize = 4;
        v.dataOffset = dataOffset;
        return w.addValue(v);
    }

    // Parses the hive and copies the root key's rows. Every row of a normal
    // load leaves `dir` and `time` null and has no owner.
    void rowsOf(const QByteArray &image, QVector<REGVALUENODE> &rows)
    {
        const QString path = m_dir.filePath(QString("hive%1").arg(++m_files));
        QFile file(path);
        // A failed QVERIFY or QCOMPARE only returns from this helper, so each caller checks
        // QTest::currentTestFailed() before using rows.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(image), qint64(image.size()));
        file.close();

        // One reader per image, local to this call; rows are copied out below so the caller's
        // vector does not depend on it.
        HiveReader r;
        QVERIFY(r.open(path.toUtf8().constData()));
        r.parse();
        QVERIFY(r.rootNode);
        QCOMPARE(r.rootNode->name, QString("ROOT"));
        // Cleared only after open and parse pass, so rows hold just this image's rows, in list
        // order.
        rows.clear();
        for (const REGVALUENODE *row : r.rootNode->values) {
            QVERIFY(row);
            QVERIFY(row->dir.isNull());
            QVERIFY(row->time.isNull());
            QVERIFY(!row->owner);
            rows.append(*row);
        }
        // Removes the file once parsed; the next call writes a new name.
        QFile::remove(path);
    }

    // Names in row order, so one QStringList compare checks which rows exist and in what order.
    static QStringList namesOf(const QVector<REGVALUENODE> &rows)
    {
        QStringList names;
        for (const REGVALUENODE &row : rows)
            names << row.name;
        return names;
    }

private slots:
    // Every test writes into m_dir, so a directory that could not be made stops the run here.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // --- the value-type table and its five data forms -----------------------

    void valueTypeTable_data()
    {
        // Each row is one value named Value under ROOT; valueTypeTable takes its data from
        // cellData when that is not empty and from field otherwise.
        QTest::addColumn<std::uint32_t>("dataType");
        QTest::addColumn<std::uint32_t>("dataSize");
        QTest::addColumn<QByteArray>("field");     // the dataOffset field, when there is no data cell
        QTest::addColumn<QByteArray>("cellData");  // a data cell's data; it is the first cell, at 0x20
        QTest::addColumn<QString>("typeText");     // null: no type text
        QTest::addColumn<QString>("dataText");     // null: no data text

        // none marks a column the row does not use.
        const QByteArray none;
        const QString sz("REG_SZ"), binary("REG_BINARY"), dword("REG_DWORD"), qword("REG_QWORD");

        // Hex form.
        QTest::newRow("REG_NONE, 3 inline bytes")
            << 0u << 3u << bytes({0x0A, 0xFF, 0x01, 0x77}) << none << QString("REG_NONE") << QString("0a ff 01 ");
        // Hex form: n bytes, n being the low 16 bits of dataSize, each as two lowercase digits and
        // a blank; n 0 gives an empty text and n 3 shows only three field bytes.
        QTest::newRow("REG_BINARY, n 0: empty, no blank")
            << 3u << 0u << bytes({0x11, 0x22, 0x33, 0x44}) << none << binary << QString("");
        QTest::newRow("REG_BINARY, n 3: fourth field byte not shown")
            << 3u << 3u << bytes({0x01, 0x02, 0x03, 0x04}) << none << binary << QString("01 02 03 ");
        QTest::newRow("REG_BINARY, n 4 inline")
            << 3u << 4u << bytes({0xDE, 0xAD, 0xBE, 0xEF}) << none << binary << QString("de ad be ef ");
        // n 6 is over 4, so the bytes come from the cell at 0x20 and the field is only that
        // offset.
        QTest::newRow("REG_BINARY, n 6 in a data cell")
            << 3u << 6u << none << bytes({0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10}) << binary
            << QString("00 01 ab cd ef 10 ");
        // Types 8, 9 and 10 share the hex form with 0 and 3.
        QTest::newRow("REG_RESOURCE_LIST") << 8u << 5u << none << QByteArray("\x01\x02\x03\x04\x05") << QString("REG_RESOURCE_LIST")
                                           << QString("01 02 03 04 05 ");
        QTest::newRow("REG_FULL_RESOURCE_DESCRIPTION")
            << 9u << 2u << bytes({0x9A, 0xB0, 0, 0}) << none << QString("REG_FULL_RESOURCE_DESCRIPTION")
            << QString("9a b0 ");
        QTest::newRow("REG_RESOURCE_REQUIREMENTS_LIST")
            << 10u << 5u << none << QByteArray("\xFF\x00\x80\x7F\x0A", 5) << QString("REG_RESOURCE_REQUIREMENTS_LIST")
            << QString("ff 00 80 7f 0a ");

        // UTF-16 form: every unit becomes a character, NULs included.
        QTest::newRow("REG_SZ abc and terminator")
            << 1u << 8u << none << HiveWriter::utf16(QString("abc") + QChar(0)) << sz
            << QString("abc") + QChar(0);
        // UTF-16 form takes n/2 units: n 1 gives none, and n 5 gives two, "ab", dropping the odd
        // byte.
        QTest::newRow("REG_SZ, n 1: empty") << 1u << 1u << QByteArray("a\0\0\0", 4) << none << sz << QString("");
        QTest::newRow("REG_SZ, n 4 inline") << 1u << 4u << QByteArray("h\0i\0", 4) << none << sz << QString("hi");
        QTest::newRow("REG_SZ, n 5: odd byte dropped")
            << 1u << 5u << none << QByteArray("a\0b\0c\0", 6) << sz << QString("ab");
        // "Grüße€" is six UTF-16 units of two bytes each, hence n 12.
        QTest::newRow("REG_SZ, non-ASCII") << 1u << 12u << none << HiveWriter::utf16(QString::fromUtf8("Grüße€"))
                                           << sz << QString::fromUtf8("Grüße€");
        QTest::newRow("REG_EXPAND_SZ") << 2u << 8u << none << HiveWriter::utf16(QString("%X%") + QChar(0))
                                       << QString("REG_EXPAND_SZ") << QString("%X%") + QChar(0);
        // REG_MULTI_SZ is not split: its NUL separators and final double NUL stay in the text.
        QTest::newRow("REG_MULTI_SZ a, b")
            << 7u << 10u << none << HiveWriter::utf16(chars({'a', 0, 'b', 0, 0})) << QString("REG_MULTI_SZ")
            << chars({'a', 0, 'b', 0, 0});
        const ushort withBom[] = {0xFEFF, 'a', 'b'};
        // The expected text comes from QString::fromUtf16 on the same three units, so the row
        // matches whatever that conversion does with a leading 0xFEFF.
        QTest::newRow("REG_SZ, leading byte-order unit: Qt's UTF-16 conversion")
            << 1u << 6u << none << HiveWriter::utf16(chars({0xFEFF, 'a', 'b'})) << sz
            << QString::fromUtf16(withBom, 3);

        // Raw form: the bytes decoded as UTF-8.
        QTest::newRow("REG_DWORD_BIG_ENDIAN 00 00 00 01")
            << 5u << 4u << bytes({0, 0, 0, 1}) << none << QString("REG_DWORD_BIG_ENDIAN") << chars({0, 0, 0, 1});
        // Raw form takes the first n bytes, here "AB" of "ABCD", and decodes them as UTF-8, so NUL
        // bytes become NUL characters, as in the row above.
        QTest::newRow("REG_DWORD_BIG_ENDIAN, n 2") << 5u << 2u << QByteArray("ABCD") << none
                                                   << QString("REG_DWORD_BIG_ENDIAN") << QString("AB");
        // REG_LINK is raw, not UTF-16: "a\b" written as UTF-16 comes back with a NUL after each
        // character.
        QTest::newRow("REG_LINK holding UTF-16")
            << 6u << 6u << none << HiveWriter::utf16("a\\b") << QString("REG_LINK") << chars({'a', 0, '\\', 0, 'b', 0});
        // The expected text is fromUtf8 of the same five bytes, so the row matches how that
        // decoder treats bytes that are not valid UTF-8.
        QTest::newRow("REG_LINK, not UTF-8") << 6u << 5u << none << QByteArray("\xFF\xFEok!") << QString("REG_LINK")
                                             << QString::fromUtf8("\xFF\xFEok!", 5);
        // For REG_QWORD, n of 4 or less falls to the raw form, so the field bytes show as text,
        // not a number.
        QTest::newRow("REG_QWORD, n 4: raw, not a number")
            << 11u << 4u << QByteArray("abcd") << none << qword << QString("abcd");
        QTest::newRow("REG_QWORD, n 3") << 11u << 3u << QByteArray("xyz!") << none << qword << QString("xyz");
        QTest::newRow("REG_QWORD, n 0") << 11u << 0u << QByteArray("abcd") << none << qword << QString("");

        // DWORD form: the dataOffset field itself, whatever n says.
        QTest::newRow("REG_DWORD 00 01 00 00") << 4u << 4u << bytes({0, 1, 0, 0}) << none << dword << QString("256");
        // DWORD form reads the four field bytes little-endian and unsigned: 00 01 00 00 gives 256,
        // and FF FF FF FF gives 4294967295 rather than -1.
        QTest::newRow("REG_DWORD FF FF FF FF: unsigned")
            << 4u << 4u << bytes({0xFF, 0xFF, 0xFF, 0xFF}) << none << dword << QString("4294967295");
        QTest::newRow("REG_DWORD 0") << 4u << 4u << bytes({0, 0, 0, 0}) << none << dword << QString("0");
        // n does not matter here: 0, 2 and 0xFFFF all give the field's value.
        QTest::newRow("REG_DWORD, n 0") << 4u << 0u << bytes({0, 1, 0, 0}) << none << dword << QString("256");
        QTest::newRow("REG_DWORD, n 2") << 4u << 2u << bytes({0, 1, 0, 0}) << none << dword << QString("256");
        QTest::newRow("REG_DWORD, n 0xFFFF") << 4u << 0xFFFFu << bytes({7, 0, 0, 0}) << none << dword << QString("7");
        // With n 8 the field holds the cell's offset 0x20, so the text is 32 and the eight 9 bytes
        // never show.
        QTest::newRow("REG_DWORD, n 8: the data cell's offset")
            << 4u << 8u << none << bytes({9, 9, 9, 9, 9, 9, 9, 9}) << dword << QString("32");

        // QWORD form: eight bytes of the data cell, whatever n (5 or more) is.
        QTest::newRow("REG_QWORD all ones") << 11u << 8u << none << QByteArray(8, '\xFF') << qword
                                            << QString("18446744073709551615");
        // QWORD form reads eight cell bytes little-endian: all FF gives 2^64 - 1.
        QTest::newRow("REG_QWORD 1") << 11u << 8u << none << bytes({1, 0, 0, 0, 0, 0, 0, 0}) << qword << QString("1");
        // The fifth byte is bit 32, so 1 there gives 2^32.
        QTest::newRow("REG_QWORD 2^32") << 11u << 8u << none << bytes({0, 0, 0, 0, 1, 0, 0, 0}) << qword
                                        << QString("4294967296");
        // n 5 still reads eight bytes: 02 then zeros then 01 is 2^56 + 2 = 72057594037927938.
        QTest::newRow("REG_QWORD, n 5 reads 8 bytes")
            << 11u << 5u << none << bytes({2, 0, 0, 0, 0, 0, 0, 1}) << qword << QString("72057594037927938");
        // n 16 reads only the first eight bytes, 42 and zeros, so the trailing 01 bytes do not
        // count.
        QTest::newRow("REG_QWORD, n 16 reads 8 bytes")
            << 11u << 16u << none << bytes({42, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}) << qword
            << QString("42");

        // Types above 11: a row with its name, and neither type nor data.
        QTest::newRow("type 12") << 12u << 8u << none << QByteArray("abcdefgh") << QString() << QString();
        // Types above 11, inline, in a cell or with the high bit set, all give null type and data
        // texts while the named row stays.
        QTest::newRow("type 12, inline") << 12u << 4u << QByteArray("abcd") << none << QString() << QString();
        QTest::newRow("type 0x80000003") << 0x80000003u << 4u << QByteArray("abcd") << none << QString() << QString();
        QTest::newRow("type 0xFFFFFFFF") << 0xFFFFFFFFu << 4u << QByteArray("abcd") << none << QString()
                                         << QString();
    }

    // The value is the root's only listed value, so the one row must carry the row's expected
    // texts.
    void valueTypeTable()
    {
        QFETCH(std::uint32_t, dataType);
        QFETCH(std::uint32_t, dataSize);
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, cellData);
        QFETCH(QString, typeText);
        QFETCH(QString, dataText);

        HiveWriter w;
        HiveWriter::Value v;
        v.name = "Value";
        v.dataType = dataType;
        v.dataSize = dataSize;
        if (!cellData.isEmpty()) {
            v.dataOffset = w.addCell(cellData);
            // The cell must sit at 0x20, since the REG_DWORD n 8 row expects 32 from this offset.
            QCOMPARE(v.dataOffset, 0x20u);
        } else {
            // The field bytes become dataOffset, the place inline data are read from.
            v.dataOffset = le32(field);
        }
        const std::uint32_t vk = w.addValue(v);
        addRoot(w, 1, w.addValueList({vk}));

        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        // rowsOf's checks only leave rowsOf, so stop here if one failed.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, QString("Value"));
        QCOMPARE(rows[0].type, typeText);
        QCOMPARE(rows[0].type.isNull(), typeText.isNull());
        QCOMPARE(rows[0].data, dataText);
        QCOMPARE(rows[0].data.isNull(), dataText.isNull());
    }

    // --- the inline-data rule -------------------------------------------------

    void inlineDataRule_data()
    {
        // Only the low 16 bits of dataSize count: 4 or less is read from the field, more from the
        // cell's start.
        QTest::addColumn<std::uint32_t>("dataSize");
        QTest::addColumn<int>("inlineBytes");  // -1: the data come from the data cell
        QTest::addColumn<int>("cellBytes");

        QTest::newRow("0") << 0u << 0 << -1;
        QTest::newRow("1") << 1u << 1 << -1;
        QTest::newRow("4") << 4u << 4 << -1;
        QTest::newRow("5") << 5u << -1 << 5;
        // The high bit alone leaves n 0, and 0x80000004 still counts as 4, inline.
        QTest::newRow("0x80000000: n 0") << 0x80000000u << 0 << -1;
        QTest::newRow("0x80000004: inline") << 0x80000004u << 4 << -1;
        QTest::newRow("0x80000005: data cell") << 0x80000005u << -1 << 5;
        // 0x00010000 is 65536, whose low 16 bits are 0; 0xFFFF0002 keeps 2.
        QTest::newRow("0x00010000 (65536): n 0") << 0x00010000u << 0 << -1;
        QTest::newRow("0x00010004 (65540): inline") << 0x00010004u << 4 << -1;
        QTest::newRow("0x00010005: data cell") << 0x00010005u << -1 << 5;
        QTest::newRow("0xFFFF0002: inline") << 0xFFFF0002u << 2 << -1;
        // 70000 is 0x11170; its low 16 bits, 0x1170, are 4464.
        QTest::newRow("70000: 4464 bytes") << 70000u << -1 << 4464;
        // 0xFFFF is the largest n, 65535 bytes; 0x8000FFFF gives the same.
        QTest::newRow("0xFFFF: 65535 bytes") << 0xFFFFu << -1 << 65535;
        QTest::newRow("0x8000FFFF: 65535 bytes") << 0x8000FFFFu << -1 << 65535;
    }

    // A hex-form value whose dataOffset names a real data cell, so that the
    // text shows which of the two the data came from.
    void inlineDataRule()
    {
        QFETCH(std::uint32_t, dataSize);
        QFETCH(int, inlineBytes);
        QFETCH(int, cellBytes);

        // 70000 bytes keep every n up to 65535 inside the cell, and the 0xC0 + 7i pattern changes
        // from byte to byte, so text from the wrong place or start would not match.
        QByteArray cell(70000, '\0');
        for (int i = 0; i < cell.size(); ++i)
            cell[i] = char((0xC0 + i * 7) & 0xFF);
        HiveWriter w;
        HiveWriter::Value v;
        v.name = "Data";
        v.dataType = 3;
        v.dataSize = dataSize;
        v.dataOffset = w.addCell(cell);
        // The field as the reader sees it: the offset's low two bytes, little-endian, then two
        // zeros, which holds while the offset is under 0x10000.
        const QByteArray field = bytes({int(v.dataOffset & 0xFF), int((v.dataOffset >> 8) & 0xFF), 0, 0});
        const std::uint32_t vk = w.addValue(v);
        addRoot(w, 1, w.addValueList({vk}));

        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].type, QString("REG_BINARY"));
        // Either the first inlineBytes field bytes or the first cellBytes cell bytes.
        const QByteArray shown = inlineBytes >= 0 ? field.left(inlineBytes) : cell.left(cellBytes);
        // Three characters per byte: 4464 bytes must give 13392.
        QCOMPARE(rows[0].data.size(), shown.size() * 3);
        QCOMPARE(rows[0].data, hexPairs(shown));
    }

    // --- counts, the absent list and list order -------------------------------

    void valueCount_data()
    {
        // Only the low 16 bits of valueCount count: 65536 gives no rows, 65537 one, 0x00020002
        // two.
        QTest::addColumn<std::uint32_t>("valueCount");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("0: no rows") << 0u << QStringList();
        QTest::newRow("1") << 1u << QStringList{"A"};
        QTest::newRow("2") << 2u << QStringList{"A", "B"};
        QTest::newRow("65536: no rows") << 65536u << QStringList();
        QTest::newRow("65537: one row") << 65537u << QStringList{"A"};
        QTest::newRow("0x00020002") << 0x00020002u << QStringList{"A", "B"};
        QTest::newRow("0xFFFF0000: no rows") << 0xFFFF0000u << QStringList();
        QTest::newRow("0x80000001") << 0x80000001u << QStringList{"A"};
    }

    // The list always holds A then B; valueCount alone decides how many become rows.
    void valueCount()
    {
        QFETCH(std::uint32_t, valueCount);
        QFETCH(QStringList, names);

        HiveWriter w;
        const std::uint32_t a = addNamedValue(w, "A");
        const std::uint32_t b = addNamedValue(w, "B");
        addRoot(w, valueCount, w.addValueList({a, b}));
        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(namesOf(rows), names);
    }

    void noValueList_data()
    {
        QTest::addColumn<std::uint32_t>("valueCount");
        QTest::newRow("valueCount 0") << 0u;
        QTest::newRow("valueCount 1") << 1u;
        QTest::newRow("valueCount 65536") << 65536u;
        QTest::newRow("valueCount 0xFFFFFFFF") << 0xFFFFFFFFu;
    }

    // valueListOffset 0xFFFFFFFF: one row for the unset default value, and
    // valueCount is not read.
    void noValueList()
    {
        QFETCH(std::uint32_t, valueCount);
        HiveWriter w;
        // 0xFFFFFFFF as the list offset means no value list; the count passed is not used.
        addRoot(w, valueCount, 0xFFFFFFFF);
        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, QString("(Default)"));
        QCOMPARE(rows[0].type, QString("REG_SZ"));
        QCOMPARE(rows[0].data, QString("(value not set)"));
    }

    void listOrder_data()
    {
        // Comma-separated names give the list's entries in order; records are always added A, B,
        // C.
        QTest::addColumn<QString>("listed");
        QTest::newRow("C,A,B") << "C,A,B";
        QTest::newRow("B,C,A") << "B,C,A";
        QTest::newRow("one value twice, one row each") << "A,A";
        QTest::newRow("C") << "C";
    }

    // Rows keep the order of the value list, not the order of the records.
    void listOrder()
    {
        QFETCH(QString, listed);
        HiveWriter w;
        QHash<QString, std::uint32_t> offsets;
        // A, B and C hold 10, 11 and 12 in their fields, so each row's data show which record it
        // came from.
        std::uint32_t dword = 10;
        for (const char *name : {"A", "B", "C"})
            offsets[name] = addNamedValue(w, name, 4, dword++);
        QVector<std::uint32_t> list;
        const QStringList names = listed.split(',');
        for (const QString &name : names)
            list << offsets.value(name);
        // The count matches the list length, e.g. 2 for "A,A".
        addRoot(w, std::uint32_t(list.size()), w.addValueList(list));

        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(namesOf(rows), names);
        // Each row carries its own record's data.
        for (const REGVALUENODE &row : rows)
            QCOMPARE(row.data, QString::number(10 + (row.name.at(0).unicode() - 'A')));
    }

    void parseValuesAppends_data()
    {
        QTest::addColumn<bool>("parseFirst");
        QTest::newRow("right after open") << false;
        QTest::newRow("after parse") << true;
    }

    // parseValues only appends: rows already in the node stay in front. It
    // gives the same rows whether or not parse has run on the reader.
    void parseValuesAppends()
    {
        QFETCH(bool, parseFirst);
        HiveWriter w;
        // A's field holds 5, so its text is "5"; B has six bytes, over 4, so it shows from a cell
        // in hex.
        const std::uint32_t a = addNamedValue(w, "A", 4, 5);
        const std::uint32_t b = w.addValueWithData("B", 3, QByteArray("\x01\x02\x03\x04\x05\x06", 6));
        const std::uint32_t root = addRoot(w, 2, w.addValueList({a, b}));
        // A fixed name in m_dir, not one of rowsOf's numbered files; both table rows save to this
        // path.
        const QString path = m_dir.filePath("appends");
        QVERIFY(w.save(path));

        HiveReader r;
        QVERIFY(r.open(path.toUtf8().constData()));
        if (parseFirst)
            r.parse();
        // A local node with one heap row already in values, which parseValues must leave first.
        REGTREENODE node;
        auto *earlier = new REGVALUENODE;
        earlier->name = "earlier";
        node.values.push_back(earlier);
        // cellAt turns the offset addRoot returned into the root's cell, whose value list is read
        // and appended to node.
        r.parseValues(r.cellAt(root), &node);

        QStringList names, data;
        for (const REGVALUENODE *row : node.values) {
            names << row->name;
            data << row->data;
        }
        // Frees every row, the test's own and the two parseValues added, before the compares, so a
        // failing compare does not skip the frees.
        qDeleteAll(node.values);
        QCOMPARE(names, (QStringList{"earlier", "A", "B"}));
        // The earlier row never had data set, so its text is null.
        QCOMPARE(data, (QStringList{QString(), "5", "01 02 03 04 05 06 "}));
    }

    // --- names of rows ---------------------------------------------------------

    void rowNames_data()
    {
        // Each row writes one raw vk cell: cellSize is its size field as written, flags go to the
        // record and signature replaces its first two bytes.
        QTest::addColumn<std::int32_t>("cellSize");
        QTest::addColumn<std::uint16_t>("flags");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("expected");

        QTest::newRow("default record, -24") << -24 << std::uint16_t(1) << QByteArray() << QByteArray("vk")
                                             << QString("(Default)");
        // A positive size field gives (Default) even when the record holds a name.
        QTest::newRow("default record, +24 with a name")
            << 24 << std::uint16_t(1) << QByteArray("Named") << QByteArray("vk") << QString("(Default)");
        // A size field of -16 with the 8-bit name "abc" gives the name text "error"; the row
        // itself stays.
        QTest::newRow("8-bit name in a small cell: error")
            << -16 << std::uint16_t(1) << QByteArray("abc") << QByteArray("vk") << QString("error");
        // Flags 0 reads the name as UTF-16, so it is written with HiveWriter::utf16.
        QTest::newRow("UTF-16 name") << -40 << std::uint16_t(0) << HiveWriter::utf16("Wide") << QByteArray("vk")
                                     << QString("Wide");
        // The signature does not decide the name: "xx" still gives Odd.
        QTest::newRow("no vk signature") << -32 << std::uint16_t(1) << QByteArray("Odd") << QByteArray("xx")
                                         << QString("Odd");
        // A stored name spelling (Default) is still a listed row with its own data.
        QTest::newRow("name that reads (Default)")
            << -40 << std::uint16_t(1) << QByteArray("(Default)") << QByteArray("vk") << QString("(Default)");
    }

    // Whatever valueName gives is the row's name, and the row keeps its own
    // type and data: a listed default value is not the "(value not set)" row.
    void rowNames()
    {
        QFETCH(std::int32_t, cellSize);
        QFETCH(std::uint16_t, flags);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, signature);
        QFETCH(QString, expected);

        HiveWriter w;
        HiveWriter::Value v;
        v.name = name;
        v.flags = flags;
        // Type 1 with n 2 is UTF-16 from the field: 'x' and a zero byte make one unit, so data
        // read "x".
        v.dataType = 1;
        v.dataSize = 2;
        v.dataOffset = 'x';
        QByteArray record = HiveWriter::vkRecord(v);
        record[0] = signature[0];
        record[1] = signature[1];
        // The last argument rounds 4 plus the record's size up to a multiple of 8: a 23-byte
        // record gives (4 + 23 + 7) & ~7 = 32.
        const std::uint32_t vk = w.addRawCell(cellSize, record, std::uint32_t(4 + record.size() + 7) & ~7u);
        addRoot(w, 1, w.addValueList({vk}));

        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, expected);
        QCOMPARE(rows[0].type, QString("REG_SZ"));
        QCOMPARE(rows[0].data, QString("x"));
    }

    // --- records that lead past the end of the image ---------------------------

    void valueListCutAtImageEnd_data()
    {
        QTest::addColumn<std::uint32_t>("valueCount");
        QTest::addColumn<int>("keep");  // bytes of list entries left in the image
        QTest::addColumn<QStringList>("names");

        const QStringList abc{"A", "B", "C"};
        QTest::newRow("whole list") << 3u << 12 << abc;
        // A count of 0xFFFF reads only the entries that lie in the image, the three here.
        QTest::newRow("count beyond the end") << 0xFFFFu << 12 << abc;
        // 11 bytes hold two whole 4-byte entries; the part-entry gives no row.
        QTest::newRow("last entry cut by one byte") << 3u << 11 << QStringList{"A", "B"};
        QTest::newRow("two entries") << 3u << 8 << QStringList{"A", "B"};
        QTest::newRow("half an entry") << 3u << 2 << QStringList();
        QTest::newRow("ends where the entries begin") << 3u << 0 << QStringList();
    }

    void valueListCutAtImageEnd()
    {
        QFETCH(std::uint32_t, valueCount);
        QFETCH(int, keep);
        QFETCH(QStringList, names);

        HiveWriter w;
        const std::uint32_t a = addNamedValue(w, "A");
        const std::uint32_t b = addNamedValue(w, "B");
        const std::uint32_t c = addNamedValue(w, "C");
        // The root comes before the list, so its list offset starts at 0.
        const std::uint32_t root = addRoot(w, valueCount, 0);
        const std::uint32_t list = w.addValueList({a, b, c});
        // Writes the list's offset into the root record at 0x2C, the field addRoot filled with 0.
        w.put32(root, 0x2C, list);
        // Keeps the list cell's 4-byte size field and keep bytes of entries after it: keep 8
        // leaves A and B.
        const QByteArray image = w.image().left(int(0x1000 + list + 4 + std::uint32_t(keep)));

        QVector<REGVALUENODE> rows;
        rowsOf(image, rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(namesOf(rows), names);
    }

    void valueListOutsideImage_data()
    {
        QTest::addColumn<std::uint32_t>("valueListOffset");
        QTest::addColumn<bool>("atEnd");  // the list's entries would begin at the image's end
        // Offsets far past a small image; the root asks for 5 entries.
        QTest::newRow("0x7FFFFFF0") << 0x7FFFFFF0u << false;
        QTest::newRow("0xFFFFFFFE") << 0xFFFFFFFEu << false;
        QTest::newRow("entries begin at the end") << 0u << true;
    }

    void valueListOutsideImage()
    {
        QFETCH(std::uint32_t, valueListOffset);
        QFETCH(bool, atEnd);
        HiveWriter w;
        addNamedValue(w, "A");
        const std::uint32_t root = addRoot(w, 5, valueListOffset);
        QByteArray image = w.image();
        if (atEnd) {
            // Sets the offset so the entries, at 0x1000 + offset + 4, begin exactly at
            // image.size(); the image is taken again after the patch.
            w.put32(root, 0x2C, std::uint32_t(image.size() - 0x1000 - 4));
            image = w.image();
        }
        QVector<REGVALUENODE> rows;
        rowsOf(image, rows);
        if (QTest::currentTestFailed())
            return;
        // No entry can be read, so no rows, not even the default row that offset 0xFFFFFFFF gives.
        QVERIFY(rows.isEmpty());
    }

    void dataCutAtImageEnd_data()
    {
        QTest::addColumn<std::uint32_t>("dataType");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("keep");  // data bytes left in the image
        QTest::addColumn<QString>("expected");

        const QByteArray eight = bytes({0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7});
        QTest::newRow("hex, whole") << 3u << eight << 8 << QString("d0 d1 d2 d3 d4 d5 d6 d7 ");
        QTest::newRow("hex, 5 left") << 3u << eight << 5 << QString("d0 d1 d2 d3 d4 ");
        QTest::newRow("hex, none left") << 3u << eight << 0 << QString("");
        const QByteArray abc = HiveWriter::utf16(QString("abc") + QChar(0));
        // Five bytes of "abc" hold two whole units.
        QTest::newRow("UTF-16, 5 left: odd byte dropped") << 1u << abc << 5 << QString("ab");
        QTest::newRow("UTF-16, 1 left") << 1u << abc << 1 << QString("");
        // Raw form stops at the two bytes left of eight.
        QTest::newRow("raw, 2 left") << 6u << QByteArray("linkdata") << 2 << QString("li");
        // The DWORD form never looks at the data: it shows the data cell's
        // offset, which the test knows only once the cell is laid out.
        QTest::newRow("DWORD, none left: the field") << 4u << eight << 0 << QString();
        // Bytes of a number past the end of the image are missing, not read.
        QTest::newRow("QWORD, 5 left") << 11u << bytes({1, 2, 3, 4, 5, 6, 7, 8}) << 5
                                       << QString::number(0x0504030201ULL);
    }

    void dataCutAtImageEnd()
    {
        QFETCH(std::uint32_t, dataType);
        QFETCH(QByteArray, data);
        QFETCH(int, keep);
        QFETCH(QString, expected);

        HiveWriter w;
        HiveWriter::Value v;
        v.name = "Cut";
        v.dataType = dataType;
        // n is the full data length, so the reader asks for more than the cut image holds.
        v.dataSize = std::uint32_t(data.size());
        const std::uint32_t vk = w.addValue(v);
        addRoot(w, 1, w.addValueList({vk}));
        const std::uint32_t cell = w.addCell(data);  // the last cell of the image
        // Points the record's dataOffset, at 0x0C in the vk record, at the cell laid out after it.
        w.put32(vk, 0x0C, cell);
        // Keeps keep bytes after the data cell's size field: keep 5 leaves d0 to d4.
        const QByteArray image = w.image().left(int(0x1000 + cell + 4 + std::uint32_t(keep)));

        QVector<REGVALUENODE> rows;
        rowsOf(image, rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, QString("Cut"));
        QVERIFY(!rows[0].type.isEmpty());
        // DWORD rows compare against the cell's offset, which the table could not know.
        if (dataType == 4)
            QCOMPARE(rows[0].data, QString::number(cell));
        else
            QCOMPARE(rows[0].data, expected);
    }

    void dataOutsideImage_data()
    {
        QTest::addColumn<std::uint32_t>("dataType");
        QTest::addColumn<std::uint32_t>("dataOffset");
        QTest::addColumn<QString>("typeText");
        QTest::addColumn<bool>("checkData");
        QTest::addColumn<QString>("expected");

        // Each offset is tried with each of the five forms.
        for (std::uint32_t offset : {0x7FFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
            const QString at = QString::number(offset, 16);
            QTest::newRow(qPrintable("hex at 0x" + at)) << 3u << offset << "REG_BINARY" << true << "";
            QTest::newRow(qPrintable("UTF-16 at 0x" + at)) << 1u << offset << "REG_SZ" << true << "";
            QTest::newRow(qPrintable("raw at 0x" + at)) << 5u << offset << "REG_DWORD_BIG_ENDIAN" << true << "";
            // The DWORD form prints dataOffset itself: 0x7FFFFFF0 gives 2147483632.
            QTest::newRow(qPrintable("DWORD at 0x" + at)) << 4u << offset << "REG_DWORD" << true
                                                          << QString::number(offset);
            // No bytes of the number are in the image: any text will do, as
            // long as nothing outside it is read.
            QTest::newRow(qPrintable("QWORD at 0x" + at)) << 11u << offset << "REG_QWORD" << false << "";
        }
    }

    // The row stays; only its data text, which lies outside, is empty.
    void dataOutsideImage()
    {
        QFETCH(std::uint32_t, dataType);
        QFETCH(std::uint32_t, dataOffset);
        QFETCH(QString, typeText);
        QFETCH(bool, checkData);
        QFETCH(QString, expected);

        HiveWriter w;
        HiveWriter::Value v;
        v.name = "Far";
        v.dataType = dataType;
        // 0x1000 has low 16 bits over 4, so every form but DWORD looks for the data at dataOffset.
        v.dataSize = 0x1000;
        v.dataOffset = dataOffset;
        addRoot(w, 1, w.addValueList({w.addValue(v)}));
        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, QString("Far"));
        QCOMPARE(rows[0].type, typeText);
        if (checkData)
            QCOMPARE(rows[0].data, expected);
    }

    // A list entry that names no record inside the image gives no row; the
    // entries around it keep theirs.
    void valueRecordOutsideImage()
    {
        HiveWriter w;
        const std::uint32_t a = addNamedValue(w, "A");
        const std::uint32_t b = addNamedValue(w, "B");
        // Three of the five entries point past the image; the count 5 means every entry is tried.
        addRoot(w, 5, w.addValueList({0x7FFFFFF0, a, 0xFFFFFFFF, b, 0xFFFFFFE8}));
        QVector<REGVALUENODE> rows;
        rowsOf(w.image(), rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(namesOf(rows), (QStringList{"A", "B"}));
    }

    void valueRecordAtImageEnd_data()
    {
        QTest::addColumn<int>("keep");  // bytes of the last vk's cell left in the image
        QTest::addColumn<QStringList>("names");
        // A vk cell's fixed part is 0x18 bytes counted from its size field; one byte short drops
        // the row.
        QTest::newRow("fixed part one byte short: no row") << 0x17 << QStringList{"A"};
        QTest::newRow("only its size field") << 4 << QStringList{"A"};
        // Fixed part whole and no name bytes gives a row with an empty name.
        QTest::newRow("fixed part whole, name cut away") << 0x18 << QStringList{"A", ""};
        // Name bytes begin right after the fixed part, so 0x1A keeps "ab".
        QTest::newRow("two bytes of the name") << 0x1A << QStringList{"A", "ab"};
        QTest::newRow("whole record") << 0x20 << QStringList{"A", "abc"};
    }

    void valueRecordAtImageEnd()
    {
        QFETCH(int, keep);
        QFETCH(QStringList, names);

        HiveWriter w;
        const std::uint32_t a = addNamedValue(w, "A");
        // The second entry is 0 until the last record exists.
        const std::uint32_t list = w.addValueList({a, 0});
        addRoot(w, 2, list);
        // Added after the list so its cell is the image's last, with 7 in its field.
        const std::uint32_t last = addNamedValue(w, "abc", 4, 7);
        // The list's second entry sits 8 bytes into its cell: 4 for the size field, 4 for the
        // first entry.
        w.put32(list, 8, last);
        // No + 4 here, since keep counts from the cell's size field.
        const QByteArray image = w.image().left(int(0x1000 + last + std::uint32_t(keep)));

        QVector<REGVALUENODE> rows;
        rowsOf(image, rows);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(namesOf(rows), names);
        // A cut record that still gives a row takes its data from its field, 7, even with the name
        // cut.
        if (rows.size() == 2) {
            QCOMPARE(rows[1].type, QString("REG_DWORD"));
            QCOMPARE(rows[1].data, QString("7"));
        }
    }
};

// Runs the tests without a GUI application object; the tests use only files and a temporary
// directory.
QTEST_GUILESS_MAIN(ValueRowsTest)
#include "tst_valuerows.moc"
