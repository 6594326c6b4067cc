/*
 * Builds small hive images in memory with HiveWriter and checks the rows and printed lines that
 * HiveReader::parseDeleted makes from key and value records found in free cells. loadDeleted
 * writes each image to a temporary file, opens it with a fresh reader and runs parseDeleted inside
 * captureStdout, so each test gets the reader's row list and the exact bytes printed. The
 * data-driven slots each pair a _data function of named cases with a test body. The key cases put
 * their parents in allocated cells ahead of one free cell holding the deleted key. The value cases
 * lay out a value record, its data cell and any bytes past the hive bins area through
 * ValueFixture. initTestCase pins the time zone and the locale codec before any case runs, because
 * times and lines are compared byte for byte.
 */
#include "hivereader.h"
#include "stdoutcapture.h"
#include "hivewriter.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QtTest>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <unistd.h>

// Rows that deleted mode makes of the key and value records it finds in free
// cells: the parent path of a key and the line it writes, the time filter,
// and the data text of a value with its "<covered>" cases.

namespace {

// writerWithRoot asserts the root key lands here, and the cases use it as the parentOffset of keys
// that sit directly below the root.
constexpr std::uint32_t rootOffset = 0x20;
// valueRow checks that the whole bins area fits in this many bytes, and that the image is a
// 0x1000-byte header plus this many bytes plus the tail. So a cell offset of binsPage or more lies
// in the tail bytes appended after the image.
constexpr int binsPage = 0x1000;


// Result of one deleted-mode load: the reader that owns the rows, the stdout captured while
// parseDeleted ran, and what captureStdout hands back through its second argument.
struct DeletedLoad
{
    // Heap-held so that the reader, and the rows it owns, stay put when the load is returned by
    // pointer.
    std::unique_ptr<HiveReader> reader = std::make_unique<HiveReader>();
    QByteArray lines;
    QByteArray flushedLines;
    // Dereferences rootNode without a check, so every caller does QVERIFY on rootNode before
    // calling this.
    const std::vector<REGVALUENODE *> &rows() const { return reader->rootNode->values; }
};

// If the write or the open fails, the load comes back without parseDeleted having run, and lines
// stays empty. The test's own checks then catch the failure.
std::unique_ptr<DeletedLoad> loadDeleted(const QByteArray &image)
{
    auto load = std::make_unique<DeletedLoad>();
    QTemporaryDir dir;
    QFile file(dir.filePath("hive"));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return load;
    // Closed before the reader opens the same path, so every byte written has reached the file.
    file.close();
    if (!load->reader->open(QFile::encodeName(file.fileName()).constData()))
        return load;
    HiveReader *reader = load->reader.get();
    // parseDeleted prints one line per kept key, and capturing stdout here lets the tests compare
    // those lines with the rows.
    load->lines = captureStdout([reader] { reader->parseDeleted(); }, &load->flushedLines);
    return load;
}

// A last-write time in 2015, which keyRowTime shows gives a time text. It is the default for
// key(), so a key is kept unless a case passes another time.
std::uint64_t inRange()
{
    return HiveWriter::fileTime(2015, 6, 1, 12, 0, 0);
}

// The 8-bit name cases keep the default flags 0x0020, and every case with a HiveWriter::utf16 name
// passes 0x0000. The cases treat 0x002C and 0x00AC as root flags.
HiveWriter::Key key(const QByteArray &name, std::uint32_t parentOffset, std::uint16_t flags = 0x0020,
                    std::uint64_t lastWriteTime = inRange())
{
    HiveWriter::Key k;
    k.name = name;
    k.flags = flags;
    k.parentOffset = parentOffset;
    k.lastWriteTime = lastWriteTime;
    return k;
}

// A writer holding the hive's root key, allocated, at cell offset 0x20.
HiveWriter writerWithRoot()
{
    // The root takes the flags 0x002C and the parent offset 0xFFFFFFFF. The Q_ASSERT, active only
    // in debug builds, checks that the first key added lands at rootOffset.
    HiveWriter w;
    const std::uint32_t offset = w.addKey(key("ROOT", 0xFFFFFFFF, 0x002C));
    Q_ASSERT(offset == rootOffset);
    w.setRoot(offset);
    return w;
}

// Builds the parent records of one deleted key and gives the key's
// `parentOffset`; the deleted key itself is added right behind them, so
// `w.binsLength()` is the key's own offset.
using ParentsBuilder = std::function<std::uint32_t(HiveWriter &)>;

// A chain of `count` allocated parent keys P<count> .. P1 below `top`;
// gives the offset of P1.
std::uint32_t addChain(HiveWriter &w, int count, std::uint32_t top)
{
    // Adds the keys from the top down, each below the previous one. For example, count 3 below the
    // root adds P3 under root, then P2 under P3, then P1 under P2, and returns P1. chainPath(3, 1)
    // gives the matching "root/P3/P2/P1".
    std::uint32_t parent = top;
    for (int i = count; i >= 1; --i)
        parent = w.addKey(key("P" + QByteArray::number(i), parent));
    return parent;
}

QString chainPath(int from, int to)
{
    // Names the chain from P`from` down to P`to`, the same order in which addChain nests them
    // below the root.
    QString dir = "root";
    for (int i = from; i >= to; --i)
        dir += "/P" + QString::number(i);
    return dir;
}

// How the data of the value under test are laid out; `tail` holds bytes
// that follow the hive bins area in the file.
struct ValueFixture
{
    // The writer already holds the root key at rootOffset, so any data cell added through dataCell
    // lies in front of the value's free cell.
    HiveWriter w = writerWithRoot();
    HiveWriter::Value value;
    // The size field written in front of the value record inside the free cell. The default 0x40
    // is positive and large enough for the value to be kept.
    std::int32_t sizeField = 0x40;
    QByteArray tail;
    // The size field and bytes of a cell to be placed after the value's free cell. A null `behind`
    // means there is no such cell.
    std::int32_t behindSize = 0;
    QByteArray behind;

    // A data cell in front of the value's cell, `length` bytes long.
    std::uint32_t dataCell(std::int32_t cellSize, const QByteArray &data, std::uint32_t length = 0)
    {
        // The length covers the 4-byte size field plus the data, rounded up to 8. For 8 bytes of
        // data that is (4+8+7)&~7 = 16. A larger `length` is used when it is given.
        return w.addRawCell(cellSize, data, qMax(length, std::uint32_t((4 + data.size() + 7) & ~7)));
    }
    // A data cell behind the value's cell, for size fields that would carry
    // the scan off its course before it reached the value.
    void dataCellBehind(std::int32_t cellSize, const QByteArray &data)
    {
        // Only records the cell. valueRow adds it after the free cell and then writes its offset
        // into the value record, because that offset is not known until the free cell is placed.
        behindSize = cellSize;
        behind = data;
    }
    // A data cell that lies behind the hive bins area, at the cell offset
    // `binsPage` + `gap`.
    std::uint32_t tailCell(std::uint32_t gap, std::int32_t cellSize, const QByteArray &data)
    {
        // `gap` zero bytes come first, so the cell starts at file position binsPage+gap past the
        // bins area. For example, gap 8 gives cell offset 0x1008, and gap 0 gives hbinEnd itself.
        tail = QByteArray(int(gap), '\0') + HiveWriter::laidOut(cellSize, data, 0);
        return binsPage + gap;
    }
};

using ValueBuilder = std::function<void(ValueFixture &)>;

QByteArray bytes(std::initializer_list<int> values)
{
    // Each int is narrowed to one char, so only values from 0 to 255 come through as written.
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

QString units(const char16_t *text, int count)
{
    // Takes exactly `count` units, so embedded NULs stay in the string. u"\0\0\0\x01" with count 4
    // gives four units.
    return QString::fromUtf16(reinterpret_cast<const ushort *>(text), count);
}

QByteArray utf16z(const QString &text)
{
    // The UTF-16 text plus a 2-byte NUL terminator. For example, "abcd" gives 10 bytes.
    return HiveWriter::utf16(text) + QByteArray(2, '\0');
}

}  // namespace

// Needed so that QTest::addColumn and QFETCH can carry std::function builders as test data.
Q_DECLARE_METATYPE(ParentsBuilder)
Q_DECLARE_METATYPE(ValueBuilder)

class DeletedRowsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The expected time texts are fixed UTC strings such as "Mon Jun  1 12:00:00 2015\n".
        // Setting TZ and calling tzset makes the reader's time formatting give those strings
        // whatever the machine's zone is.
        qputenv("TZ", "UTC");
        tzset();
        // The program's entry sets the locale's codec; the tests pin it so
        // that the lines can be compared byte for byte.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }

    void parentPath_data()
    {
        // `flags` are the deleted key's own flags. `parents` builds its parent records and returns
        // the key's parentOffset. `dir` is the path expected in both the row and the line.
        QTest::addColumn<std::uint16_t>("flags");
        QTest::addColumn<ParentsBuilder>("parents");
        QTest::addColumn<QString>("dir");

        // A parent offset far past the image. With root flags the key's dir is "root" without this
        // offset being followed, and that would fail if the parent were read.
        const auto outside = [](HiveWriter &) { return 0x7FFFFFF0u; };
        QTest::newRow("own root flags 0x2C, no parent read") << std::uint16_t(0x002C) << ParentsBuilder(outside)
                                                             << "root";
        QTest::newRow("own root flags 0xAC") << std::uint16_t(0x00AC) << ParentsBuilder(outside) << "root";
        // Although 0x102C contains the bits of 0x2C, the case expects these flags not to count as
        // root, so the parent A is walked.
        QTest::newRow("own flags 0x102C are not the root's")
            << std::uint16_t(0x102C) << ParentsBuilder([](HiveWriter &w) {
                   return w.addKey(key("A", rootOffset));
               })
            << "root/A";
        QTest::newRow("parent is the root key") << std::uint16_t(0x0020)
                                                << ParentsBuilder([](HiveWriter &) { return rootOffset; }) << "root";
        // A parent with the flags 0xAC ends the walk as a root. Its own name stays out of the
        // path, even though it is not the hive's root key.
        QTest::newRow("parent with flags 0xAC is a root")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
                   return w.addKey(key("B", w.addKey(key("OtherRoot", 0xFFFFFFFF, 0x00AC))));
               })
            << "root/B";
        QTest::newRow("root/A/B") << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
            return w.addKey(key("B", w.addKey(key("A", rootOffset))));
        }) << "root/A/B";
        QTest::newRow("parent with flags 0x102C is passed")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
                   return w.addKey(key("B", w.addKey(key("P", rootOffset, 0x102C))));
               })
            << "root/P/B";
        QTest::newRow("UTF-16 parent name") << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
            return w.addKey(key(HiveWriter::utf16(QString::fromUtf8("Ключ")), rootOffset, 0x0000));
        }) << QString::fromUtf8("root/Ключ");

        // The name limits: an 8-bit name of 31 bytes, or a UTF-16 name of 16 units (32 bytes),
        // ends the walk. 30 bytes or 15 units are included. Names gathered below the long one are
        // kept, as in "root/B".
        const QByteArray name30(30, 'x');
        const QByteArray name31(31, 'y');
        QTest::newRow("direct parent name of 31 bytes ends the walk")
            << std::uint16_t(0x0020)
            << ParentsBuilder([=](HiveWriter &w) { return w.addKey(key(name31, w.addKey(key("A", rootOffset)))); })
            << "root";
        QTest::newRow("name of 31 bytes above B") << std::uint16_t(0x0020) << ParentsBuilder([=](HiveWriter &w) {
            const std::uint32_t a = w.addKey(key("A", rootOffset));
            return w.addKey(key("B", w.addKey(key(name31, a))));
        }) << "root/B";
        QTest::newRow("name of 30 bytes is included")
            << std::uint16_t(0x0020)
            << ParentsBuilder([=](HiveWriter &w) { return w.addKey(key(name30, rootOffset)); })
            << "root/" + QString(name30);
        QTest::newRow("UTF-16 name of 15 units is included")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
                   return w.addKey(key(HiveWriter::utf16(QString(15, 'u')), rootOffset, 0x0000));
               })
            << "root/" + QString(15, 'u');
        QTest::newRow("UTF-16 name of 16 units ends the walk")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
                   return w.addKey(key(HiveWriter::utf16(QString(16, 'u')), rootOffset, 0x0000));
               })
            << "root";
        // The stored name length decides the cut, not the bytes actually present: a 5-byte name
        // whose length field says 31 ends the walk.
        QTest::newRow("stored nameLength 31 over a shorter name") << std::uint16_t(0x0020)
                                                                  << ParentsBuilder([](HiveWriter &w) {
                                                                         HiveWriter::Key k = key("Short", rootOffset);
                                                                         k.nameLengthOverride = 31;
                                                                         return w.addKey(k);
                                                                     })
                                                                  << "root";

        // Damaged parent chains end too.
        QTest::newRow("parentOffset past the end of the image")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) { return w.addKey(key("A", 0x7FFFFFF0)); })
            << "root/A";
        QTest::newRow("parentOffset 0xFFFFFFFF")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) { return w.addKey(key("A", 0xFFFFFFFF)); })
            << "root/A";
        QTest::newRow("direct parent past the end of the image")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &) { return 0xFFFFFFF0u; }) << "root";
        // A parent at cell offset 0xFE0 is only 0x20 bytes before the image's end, which is too
        // short for a key record. That parent gives no name.
        QTest::newRow("parent whose record runs past the end of the image")
            << std::uint16_t(0x0020)
            << ParentsBuilder([](HiveWriter &) { return std::uint32_t(binsPage - 0x20); }) << "root";
        QTest::newRow("cycle of two parents") << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
            // A is added with a placeholder parent, then offset 0x14 of its cell (the
            // parent-offset field, counted from the cell's size field) is set to B. A and B each
            // appear once before the walk stops.
            const std::uint32_t a = w.addKey(key("A", 0));
            const std::uint32_t b = w.addKey(key("B", a));
            w.put32(a, 0x14, b);
            return b;
        }) << "root/A/B";
        QTest::newRow("parent is its own parent") << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
            const std::uint32_t a = w.addKey(key("A", 0));
            w.put32(a, 0x14, a);
            return a;
        }) << "root/A";
        QTest::newRow("key is its own parent")
            << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) { return w.binsLength(); }) << "root/K";
        QTest::newRow("cycle back to the key") << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
            // The key follows A directly: its offset is A's plus A's cell.
            const std::uint32_t a = w.binsLength();
            w.addKey(key("A", a + 0x58));
            return a;
        }) << "root/K/A";
        QTest::newRow("511 parents below the root") << std::uint16_t(0x0020)
                                                    << ParentsBuilder([](HiveWriter &w) {
                                                           return addChain(w, 511, rootOffset);
                                                       })
                                                    << chainPath(511, 1);
        // Up to 512 parents are named. With 600, only the 512 nearest, P512 to P1, appear, and the
        // same holds when P600 loops back to P1.
        QTest::newRow("512 parents below the root") << std::uint16_t(0x0020)
                                                    << ParentsBuilder([](HiveWriter &w) {
                                                           return addChain(w, 512, rootOffset);
                                                       })
                                                    << chainPath(512, 1);
        QTest::newRow("600 parents: the walk stops after 512")
            << std::uint16_t(0x0020)
            << ParentsBuilder([](HiveWriter &w) { return addChain(w, 600, rootOffset); }) << chainPath(512, 1);
        QTest::newRow("600 parents in a cycle") << std::uint16_t(0x0020) << ParentsBuilder([](HiveWriter &w) {
            // binsLength() before the chain is P600's offset. Its parent field is then pointed at
            // P1, closing the loop.
            const std::uint32_t top = w.binsLength();
            const std::uint32_t p1 = addChain(w, 600, 0);
            w.put32(top, 0x14, p1);
            return p1;
        }) << chainPath(512, 1);
    }

    // The parent path of a recovered key, in its row and in its line.
    void parentPath()
    {
        QFETCH(std::uint16_t, flags);
        QFETCH(ParentsBuilder, parents);
        QFETCH(QString, dir);

        HiveWriter w = writerWithRoot();
        const std::uint32_t parentOffset = parents(w);
        // K is added right after the parents, which the self-parent and cycle-back cases rely on
        // for K's offset.
        w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("K", parentOffset, flags)), 0x58));
        const auto load = loadDeleted(w.image());
        QVERIFY(load->reader->rootNode);
        // One row and one printed line, and the line must equal printedLine of the same dir as the
        // row.
        QCOMPARE(int(load->rows().size()), 1);
        QCOMPARE(load->rows()[0]->name, QString("K"));
        QCOMPARE(load->rows()[0]->dir, dir);
        QCOMPARE(load->lines, printedLine(dir));
    }

    void keyRowTime_data()
    {
        // A null `time` means the key must be dropped. Kept times run from the first second of
        // 1970 to 2038-01-19 03:14:07, which is 2^31-1 seconds. One second more, 0, 1960, 2040 and
        // all bits set are dropped.
        QTest::addColumn<std::uint64_t>("lastWriteTime");
        QTest::addColumn<QString>("time");

        QTest::newRow("2015") << inRange() << "Mon Jun  1 12:00:00 2015\n";
        QTest::newRow("first second of 1970") << HiveWriter::fileTime(1970, 1, 1, 0, 0, 0)
                                              << "Thu Jan  1 00:00:00 1970\n";
        QTest::newRow("last second of 32-bit time") << HiveWriter::fileTime(2038, 1, 19, 3, 14, 7)
                                                    << "Tue Jan 19 03:14:07 2038\n";
        QTest::newRow("one second later") << HiveWriter::fileTime(2038, 1, 19, 3, 14, 8) << QString();
        QTest::newRow("0") << std::uint64_t(0) << QString();
        QTest::newRow("1960") << HiveWriter::fileTime(1960, 5, 5, 5, 5, 5) << QString();
        QTest::newRow("2040") << HiveWriter::fileTime(2040, 1, 1, 0, 0, 0) << QString();
        QTest::newRow("all bits set") << ~std::uint64_t(0) << QString();
    }

    // A key whose time gives no text adds neither a row nor a line, and
    // leaves the keys around it as they are; every kept row is complete.
    void keyRowTime()
    {
        QFETCH(std::uint64_t, lastWriteTime);
        QFETCH(QString, time);

        HiveWriter w = writerWithRoot();
        // Before sits in a free cell of its own below A. Timed and After share the next free cell,
        // which tests that a dropped key does not end the walk of its cell.
        const std::uint32_t a = w.addKey(key("A", rootOffset));
        w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("Before", a)), 0x58));
        // The key under test shares its cell with the next record, so a
        // dropped key must not end the cell's walk either.
        w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("Timed", a, 0x0020, lastWriteTime)), 0x58) +
                           HiveWriter::laidOut(0, HiveWriter::nkRecord(key("After", rootOffset)), 0x58));
        const auto load = loadDeleted(w.image());
        QVERIFY(load->reader->rootNode);

        QStringList names;
        for (const REGVALUENODE *row : load->rows()) {
            names << row->name;
            QCOMPARE(row->type, QString("NK"));
            QVERIFY(!row->data.isNull());
            // A kept key row has empty data, not null data.
            QCOMPARE(row->data, QString(""));
            QVERIFY(!row->time.isEmpty());
            QCOMPARE(row->owner, load->reader->rootNode);
        }
        if (time.isNull()) {
            QCOMPARE(names, QStringList({"Before", "After"}));
            // Before prints root/A and After prints root, and nothing is printed for the dropped
            // key.
            QCOMPARE(load->lines, QByteArray("root/A\nroot\n"));
        } else {
            QCOMPARE(names, QStringList({"Before", "Timed", "After"}));
            QCOMPARE(load->rows()[1]->time, time);
            QCOMPARE(load->rows()[1]->dir, QString("root/A"));
            QCOMPARE(load->lines, QByteArray("root/A\nroot/A\nroot\n"));
        }
    }

    void outputLine_data()
    {
        // `dir` is the row's path as a QString. `line` is the exact bytes printed, through the
        // UTF-8 locale codec set in initTestCase.
        QTest::addColumn<QByteArray>("parentName");
        QTest::addColumn<std::uint16_t>("parentFlags");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("ASCII") << QByteArray("Software") << std::uint16_t(0x0020) << "root/Software"
                               << QByteArray("root/Software\n");
        QTest::newRow("UTF-8 name") << QByteArray("Caf\xc3\xa9") << std::uint16_t(0x0020)
                                    << QString::fromUtf8("root/Café") << QByteArray("root/Caf\xc3\xa9\n");
        QTest::newRow("UTF-16 name") << HiveWriter::utf16(QString::fromUtf8("Ключ")) << std::uint16_t(0x0000)
                                     << QString::fromUtf8("root/Ключ") << QByteArray("root/\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87\n");
        // The row keeps all 10 characters, NUL included, but the printed line stops at the NUL:
        // "root/ab\n".
        QTest::newRow("NUL in a name ends the line")
            << QByteArray("ab\0cd", 5) << std::uint16_t(0x0020) << QString::fromUtf8("root/ab\0cd", 10)
            << QByteArray("root/ab\n");
    }

    // The line of a kept key is its path in the locale's 8-bit encoding,
    // cut at the first NUL.
    void outputLine()
    {
        QFETCH(QByteArray, parentName);
        QFETCH(std::uint16_t, parentFlags);
        QFETCH(QString, dir);
        QFETCH(QByteArray, line);

        HiveWriter w = writerWithRoot();
        const std::uint32_t parent = w.addKey(key(parentName, rootOffset, parentFlags));
        w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("K", parent)), 0x58));
        const auto load = loadDeleted(w.image());
        QVERIFY(load->reader->rootNode);
        QCOMPARE(int(load->rows().size()), 1);
        QCOMPARE(load->rows()[0]->dir, dir);
        QCOMPARE(load->lines, line);
    }

    // Keys and values interleaved: one line per key row, in scan order, and
    // none for the values or the dropped key.
    void linesFollowTheKeyRows()
    {
        // K1 sits below B, K2 and Dropped below A, and K3 has the root flags 0xAC. So the lines
        // expected are root/A/B, root/A and root, with none for Dropped, whose time is 0.
        HiveWriter w = writerWithRoot();
        const std::uint32_t a = w.addKey(key("A", rootOffset));
        const std::uint32_t b = w.addKey(key("B", a));
        HiveWriter::Value v;
        v.name = "val";
        w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("K1", b)), 0x58));
        w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::vkRecord(v), 0x20));
        // Four records share one free cell. The value inside it is laid out with a size field of
        // 0x20, and both values still give rows in scan order.
        w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("K2", a)), 0x58) +
                           HiveWriter::laidOut(0x20, HiveWriter::vkRecord(v), 0x20) +
                           HiveWriter::laidOut(0, HiveWriter::nkRecord(key("Dropped", a, 0x0020, 0)), 0x58) +
                           HiveWriter::laidOut(0, HiveWriter::nkRecord(key("K3", rootOffset, 0x00AC)), 0x58));
        const auto load = loadDeleted(w.image());
        QVERIFY(load->reader->rootNode);
        QStringList rows;
        for (const REGVALUENODE *row : load->rows())
            rows << row->type + ' ' + row->name;
        QCOMPARE(rows, QStringList({"NK K1", "VK-REG_SZ val", "NK K2", "VK-REG_SZ val", "NK K3"}));
        QCOMPARE(load->lines, QByteArray("root/A/B\nroot/A\nroot\n"));
        // What captureStdout hands back through its second argument must match the captured lines.
        QCOMPARE(load->flushedLines, load->lines);
    }

    void valueRow_data()
    {
        // `kept` says whether one row is expected. `data` is compared with null and empty told
        // apart: a null string marks a row whose data is null.
        QTest::addColumn<ValueBuilder>("build");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");

        // Sets the size field of the value's cell and an 8-bit name. Cases at 23 and below are
        // dropped, 24 keeps the row but names it "(Default)", and 25 keeps the name.
        const auto sized = [](std::int32_t size, const QByteArray &name) {
            return ValueBuilder([=](ValueFixture &f) {
                f.sizeField = size;
                f.value.name = name;
            });
        };
        // Size fields and names: the two filters of a value row. A UTF-16
        // name is read whatever the size, so only the size test drops these.
        const auto sizedUtf16 = [](std::int32_t size) {
            return ValueBuilder([=](ValueFixture &f) {
                f.sizeField = size;
                f.value.name = HiveWriter::utf16("v");
                f.value.flags = 0;
            });
        };
        QTest::newRow("size field 23") << sizedUtf16(23) << false << "" << "" << "";
        QTest::newRow("size field 0") << sizedUtf16(0) << false << "" << "" << "";
        // Zero and negative size fields, down to INT32_MIN, drop the value even with a UTF-16
        // name.
        QTest::newRow("size field -32") << sizedUtf16(-32) << false << "" << "" << "";
        QTest::newRow("size field -24") << sizedUtf16(-24) << false << "" << "" << "";
        QTest::newRow("size field -2^31") << sizedUtf16(INT32_MIN) << false << "" << "" << "";
        QTest::newRow("size field 23, 8-bit name") << sized(23, "v") << false << "" << "" << "";
        QTest::newRow("size field 24: (Default)") << sized(24, "named") << true << "(Default)" << "VK-REG_SZ" << "";
        QTest::newRow("size field 25") << sized(25, "named") << true << "named" << "VK-REG_SZ" << "";
        // The name match is exact and case-sensitive: "error" is dropped as an 8-bit or UTF-16
        // name, while "Error" and "errors" are kept.
        QTest::newRow("name error") << sized(0x40, "error") << false << "" << "" << "";
        QTest::newRow("name Error") << sized(0x40, "Error") << true << "Error" << "VK-REG_SZ" << "";
        QTest::newRow("name errors") << sized(0x40, "errors") << true << "errors" << "VK-REG_SZ" << "";
        QTest::newRow("UTF-16 name error") << ValueBuilder([](ValueFixture &f) {
            f.value.name = HiveWriter::utf16("error");
            f.value.flags = 0;
        }) << false << "" << "" << "";
        QTest::newRow("UTF-16 name") << ValueBuilder([](ValueFixture &f) {
            f.value.name = HiveWriter::utf16(QString::fromUtf8("Ключ"));
            f.value.flags = 0;
        }) << true << QString::fromUtf8("Ключ") << "VK-REG_SZ" << "";

        // Sets the type, size and data offset fields of the value record. The value's cell itself
        // keeps the default size field 0x40.
        const auto typed = [](std::uint32_t type, std::uint32_t size, std::uint32_t offset) {
            return ValueBuilder([=](ValueFixture &f) {
                f.value.dataType = type;
                f.value.dataSize = size;
                f.value.dataOffset = offset;
            });
        };
        // Types above 11.
        QTest::newRow("type 12") << typed(12, 4, 0x01020304) << true << "v" << "VK-invalid" << QString();
        QTest::newRow("type 0xFFFFFFFF") << typed(0xFFFFFFFF, 100, 0x7FFFFFF0) << true << "v" << "VK-invalid"
                                         << QString();

        // Inline data: never covered, whatever dataOffset would name.
        QTest::newRow("REG_NONE, n 0") << typed(0, 0, 0xFFFFFFFF) << true << "v" << "VK-REG_NONE" << "";
        QTest::newRow("REG_BINARY, n 3") << typed(3, 3, 0x44332211) << true << "v" << "VK-REG_BINARY" << "11 22 33 ";
        // 0x00620061 read as two little-endian UTF-16 units is "ab".
        QTest::newRow("REG_SZ, n 4") << typed(1, 4, 0x00620061) << true << "v" << "VK-REG_SZ" << "ab";
        QTest::newRow("REG_BINARY, dataSize 65540") << typed(3, 65540, 0x44332211) << true << "v" << "VK-REG_BINARY"
                                                    << "11 22 33 44 ";
        QTest::newRow("REG_BINARY, dataSize top bit set") << typed(3, 0x80000002, 0x44332211) << true << "v"
                                                          << "VK-REG_BINARY" << "11 22 ";
        // Four inline bytes of a REG_QWORD show as raw characters, "abcd", not as a number.
        QTest::newRow("REG_QWORD, n 4: raw inline bytes") << typed(11, 4, 0x64636261) << true << "v" << "VK-REG_QWORD"
                                                          << "abcd";
        // 0x01000000 gives the bytes 00 00 00 01, shown as four characters rather than a number.
        QTest::newRow("REG_DWORD_BIG_ENDIAN, n 4") << typed(5, 4, 0x01000000) << true << "v"
                                                   << "VK-REG_DWORD_BIG_ENDIAN" << units(u"\0\0\0\x01", 4);

        // REG_DWORD: dataOffset itself, never covered.
        QTest::newRow("REG_DWORD, n 4") << typed(4, 0x80000004, 0x00000100) << true << "v" << "VK-REG_DWORD" << "256";
        QTest::newRow("REG_DWORD, all bits") << typed(4, 4, 0xFFFFFFFF) << true << "v" << "VK-REG_DWORD"
                                             << "4294967295";
        // With n 8, the shown number is the offset of the data cell. That cell follows the root
        // key's 0x58-byte cell, so the number is 0x20+0x58 = 120.
        QTest::newRow("REG_DWORD, n 8, allocated cell") << ValueBuilder([](ValueFixture &f) {
            f.value.dataType = 4;
            f.value.dataSize = 8;
            f.value.dataOffset = f.dataCell(-16, QByteArray(8, '\x7f'));
        }) << true << "v" << "VK-REG_DWORD" << QString::number(rootOffset + 0x58);
        QTest::newRow("REG_DWORD, n 8, past hbinEnd") << typed(4, 8, 0x7FFFFFF0) << true << "v" << "VK-REG_DWORD"
                                                      << "2147483632";

        // Data cells: "<covered>" when allocated or beyond hbinEnd.
        const auto inCell = [](std::uint32_t type, std::uint32_t n, std::int32_t cellSize, const QByteArray &data) {
            return ValueBuilder([=](ValueFixture &f) {
                f.value.dataType = type;
                f.value.dataSize = n;
                if (cellSize == 0 || cellSize == INT32_MIN)
                    f.dataCellBehind(cellSize, data);
                else
                    f.value.dataOffset = f.dataCell(cellSize, data, std::uint32_t(qAbs(cellSize)));
            });
        };
        const QByteArray six = bytes({0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10});
        // A positive or 0 size field is read, while a negative size field, INT32_MIN included,
        // gives "<covered>".
        QTest::newRow("REG_BINARY, free cell") << inCell(3, 6, 16, six) << true << "v" << "VK-REG_BINARY"
                                               << "00 01 ab cd ef 10 ";
        QTest::newRow("REG_BINARY, allocated cell") << inCell(3, 6, -16, six) << true << "v" << "VK-REG_BINARY"
                                                    << "<covered>";
        QTest::newRow("REG_BINARY, cell size 0 is not allocated") << inCell(3, 6, 0, six) << true << "v"
                                                                  << "VK-REG_BINARY" << "00 01 ab cd ef 10 ";
        QTest::newRow("REG_BINARY, cell size -2^31") << inCell(3, 6, INT32_MIN, six) << true << "v"
                                                     << "VK-REG_BINARY" << "<covered>";
        // Only n bytes are shown. 10 bytes are five UTF-16 units, "abcde". With n 5 the odd byte
        // is dropped, leaving "ab".
        QTest::newRow("REG_SZ, free cell, n 10") << inCell(1, 10, 24, utf16z("abcdefg")) << true << "v"
                                                 << "VK-REG_SZ" << "abcde";
        QTest::newRow("REG_SZ, allocated cell") << inCell(1, 10, -24, utf16z("abcd")) << true << "v"
                                                << "VK-REG_SZ" << "<covered>";
        QTest::newRow("REG_SZ, n 5") << inCell(1, 5, 16, utf16z("abc")) << true << "v" << "VK-REG_SZ" << "ab";
        // Multi-string data keeps its NUL separators and final NULs as characters.
        QTest::newRow("REG_MULTI_SZ") << inCell(7, 10, 16, utf16z("a") + utf16z("b") + QByteArray(2, '\0')) << true
                                      << "v" << "VK-REG_MULTI_SZ" << units(u"a\0b\0\0", 5);
        // The bytes 00 00 00 00 01 00 00 00 read little-endian are 2^32 = 4294967296. With n 5,
        // eight bytes are still read, and all 0xff gives 2^64-1.
        QTest::newRow("REG_QWORD, free cell") << inCell(11, 8, 16, bytes({0, 0, 0, 0, 1, 0, 0, 0})) << true << "v"
                                              << "VK-REG_QWORD" << "4294967296";
        QTest::newRow("REG_QWORD, n 5 reads 8 bytes") << inCell(11, 5, 16, QByteArray(8, '\xff')) << true << "v"
                                                      << "VK-REG_QWORD" << "18446744073709551615";
        QTest::newRow("REG_QWORD, allocated cell") << inCell(11, 8, -16, QByteArray(8, '\x01')) << true << "v"
                                                   << "VK-REG_QWORD" << "<covered>";
        // REG_LINK data is shown one character per byte, so UTF-16 "abc" becomes six characters,
        // NULs included.
        QTest::newRow("REG_LINK") << inCell(6, 6, 16, HiveWriter::utf16("abc")) << true << "v" << "VK-REG_LINK"
                                  << units(u"a\0b\0c\0", 6);

        // Data cells at and beyond the end of the hive bins area.
        QTest::newRow("REG_SZ, cell beyond hbinEnd, inside the file") << ValueBuilder([](ValueFixture &f) {
            f.value.dataSize = 10;
            f.value.dataOffset = f.tailCell(8, 24, utf16z("abcd"));
        }) << true << "v" << "VK-REG_SZ" << "<covered>";
        QTest::newRow("REG_SZ, cell at hbinEnd itself is read") << ValueBuilder([](ValueFixture &f) {
            f.value.dataSize = 10;
            f.value.dataOffset = f.tailCell(0, 24, utf16z("abcd"));
        }) << true << "v" << "VK-REG_SZ" << units(u"abcd\0", 5);
        QTest::newRow("REG_SZ, dataOffset 0xFFFFFFFF") << typed(1, 10, 0xFFFFFFFF) << true << "v" << "VK-REG_SZ"
                                                       << "<covered>";
        // The header claims a bins area far larger than the file, so offset 0x80000 counts as
        // inside it but lies outside the image.
        QTest::newRow("size field outside the image") << ValueBuilder([](ValueFixture &f) {
            f.w.setHiveBinsDataSize(0x100000);
            f.value.dataType = 3;
            f.value.dataSize = 6;
            f.value.dataOffset = 0x80000;
        }) << true << "v" << "VK-REG_BINARY" << "<covered>";
        QTest::newRow("size field cut by the end of the image") << ValueBuilder([](ValueFixture &f) {
            f.w.setHiveBinsDataSize(0x100000);
            // Only 2 bytes follow the image, fewer than a 4-byte size field.
            f.tail = QByteArray(2, '\x10');
            f.value.dataType = 3;
            f.value.dataSize = 6;
            f.value.dataOffset = binsPage;
        }) << true << "v" << "VK-REG_BINARY" << "<covered>";
        // Data of 0xFFFF bytes is read only up to the end of the image, so the three bytes present
        // are shown. In the next case, the half unit left at the end is dropped.
        QTest::newRow("data cut by the end of the image") << ValueBuilder([](ValueFixture &f) {
            f.w.setHiveBinsDataSize(0x100000);
            f.value.dataType = 3;
            f.value.dataSize = 0xFFFF;
            f.value.dataOffset = f.tailCell(0, 16, bytes({0xAA, 0xBB, 0xCC}));
        }) << true << "v" << "VK-REG_BINARY" << "aa bb cc ";
        QTest::newRow("UTF-16 data cut inside a unit") << ValueBuilder([](ValueFixture &f) {
            f.w.setHiveBinsDataSize(0x100000);
            f.value.dataType = 1;
            f.value.dataSize = 100;
            f.value.dataOffset = f.tailCell(0, 16, QByteArray("a\0b", 3));
        }) << true << "v" << "VK-REG_SZ" << "a";
    }

    // A value record as the second record of a free cell, so that its size
    // field can be any value; the first record is a key without a time
    // text, which gives no row.
    void valueRow()
    {
        QFETCH(ValueBuilder, build);
        QFETCH(bool, kept);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, data);

        ValueFixture f;
        // Set before the builder runs, so a builder may replace the name.
        f.value.name = "v";
        build(f);
        const QByteArray vk = HiveWriter::vkRecord(f.value);
        // The first record is a key with an empty name and time 0, which gives no row and no line.
        // The value record follows 0x50 bytes into the same free cell, with its own size field and
        // a length rounded to 8.
        const std::uint32_t cell =
            f.w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("", rootOffset, 0x0020, 0)), 0x50) +
                            HiveWriter::laidOut(f.sizeField, vk, (4 + vk.size() + 7) & ~7));
        if (!f.behind.isNull())
            f.w.put32(cell, 0x50 + 0x0C, f.w.addRawCell(f.behindSize, f.behind, 0x10));
        // Everything must fit in one bins page, so that the tail starts exactly at cell offset
        // binsPage.
        QVERIFY(f.w.binsLength() <= std::uint32_t(binsPage));
        const QByteArray image = f.w.image() + f.tail;
        QCOMPARE(image.size(), 0x1000 + binsPage + f.tail.size());

        const auto load = loadDeleted(image);
        QVERIFY(load->reader->rootNode);
        // The only key is the dropped one, so nothing is printed.
        QCOMPARE(load->lines, QByteArray());
        QCOMPARE(int(load->rows().size()), kept ? 1 : 0);
        if (!kept)
            return;
        const REGVALUENODE *row = load->rows()[0];
        QCOMPARE(row->name, name);
        QCOMPARE(row->type, type);
        // A null and an empty QString compare equal, so whether the data is null is checked on its
        // own.
        QCOMPARE(row->data.isNull(), data.isNull());
        QCOMPARE(row->data, data);
        QVERIFY(row->dir.isNull());
        QVERIFY(row->time.isNull());
        QCOMPARE(row->owner, load->reader->rootNode);
    }
};

// Runs the slots in declaration order under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(DeletedRowsTest)
#include "tst_deletedrows.moc"
