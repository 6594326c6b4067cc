/*
 * Tests HiveReader's deleted mode. Each test builds a hive image, mostly with HiveWriter, writes
 * it to a temporary file, opens it, runs parseDeleted while capturing stdout, and then checks the
 * rows hung under the reader's rootNode. The data-driven tests pass a Layout that appends cells
 * after the root key and may return a length at which to cut the image. The remaining tests cover
 * failed opens, cuts at many lengths, seeded random damage, and time limits on large or cyclic
 * inputs. Rows are compared as "type name" texts, so their order in the file matters.
 */
#include "hivereader.h"
#include "stdoutcapture.h"
#include "hivewriter.h"
#include "hostilehives.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QtTest>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <unistd.h>

// The pass of deleted mode over the cells of the hive bins area and the walk
// through the records of each free cell, on well-formed and damaged files.

namespace {

// Default parentOffset for keys made by key(), and the single entry of the subkey lists in the
// scan rows.
constexpr std::uint32_t rootOffset = 0x20;


// Result of one load: the reader, whether open() succeeded, and everything parseDeleted printed to
// stdout.
struct DeletedLoad
{
    // The reader lives on the heap, so the raw pointer captured by the lambda in loadDeleted stays
    // valid as the load is handed back.
    std::unique_ptr<HiveReader> reader = std::make_unique<HiveReader>();
    // Stays false when the image could not be written; the reader is then never opened and lines
    // stays empty.
    bool opened = false;
    QByteArray lines;
};

// Opens `image` from a file and runs deleted mode on it, whether the open
// succeeded or not.
std::unique_ptr<DeletedLoad> loadDeleted(const QByteArray &image, const QString &dirPath = QString())
{
    auto load = std::make_unique<DeletedLoad>();
    // The directory is removed when loadDeleted returns. A caller that loops passes dirPath
    // instead, and the file there is truncated and rewritten on each call.
    QTemporaryDir dir;
    const QString path = (dirPath.isEmpty() ? dir.path() : dirPath) + "/hive";
    QFile file(path);
    // A failed or short write returns the load untouched, so the caller's check of opened fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size())
        return load;
    file.close();
    HiveReader *reader = load->reader.get();
    // encodeName turns the path into local 8-bit bytes, which is why initTestCase sets a UTF-8
    // locale codec.
    load->opened = reader->open(QFile::encodeName(path).constData());
    load->lines = captureStdout([reader] { reader->parseDeleted(); });
    return load;
}

// Row texts are type, a space, then name. A key with an empty name gives "NK ", and an empty value
// name shows as "(Default)".
QStringList rowTexts(const HiveReader &reader)
{
    QStringList rows;
    // The sentinel turns a missing root into a list mismatch instead of a null dereference.
    if (!reader.rootNode)
        return {"no root"};
    for (const REGVALUENODE *row : reader.rootNode->values)
        rows << row->type + ' ' + row->name;
    return rows;
}

// Every key gets the same fixed last-write time, so rows that carry times can be compared across
// runs.
HiveWriter::Key key(const QByteArray &name, std::uint32_t parentOffset = rootOffset,
                    std::uint64_t lastWriteTime = HiveWriter::fileTime(2012, 12, 21, 11, 11, 11))
{
    HiveWriter::Key k;
    k.name = name;
    k.parentOffset = parentOffset;
    k.lastWriteTime = lastWriteTime;
    return k;
}

HiveWriter::Value value(const QByteArray &name)
{
    HiveWriter::Value v;
    v.name = name;
    return v;
}

// The root key has parentOffset 0xFFFFFFFF and flags 0x002C and is set as the writer's root. Every
// Layout adds its cells after it.
HiveWriter writerWithRoot()
{
    HiveWriter w;
    HiveWriter::Key root = key("ROOT", 0xFFFFFFFF);
    root.flags = 0x002C;
    w.setRoot(w.addKey(root));
    return w;
}

// Four little-endian bytes, used for raw cell contents and for the size fields written by
// randomDamage.
QByteArray le32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar *>(b.data()));
    return b;
}

// Adds cells to a writer whose root key is in place; gives the length at
// which the file is to be cut, or 0 to keep it whole.
using Layout = std::function<int(HiveWriter &)>;

// A hive with something of every kind that deleted mode reads: parents,
// free keys and values, data cells free and allocated, records inside a
// free cell and a list.
QByteArray richImage()
{
    // Seven rows come out of this image: K1, s, K2, bin, q, Wide and K3. Hidden is missed because
    // its cell starts with a list record.
    HiveWriter w = writerWithRoot();
    const std::uint32_t a = w.addKey(key("A"));
    // B's parent is A, and K1's parent is B, so paths run through two parents.
    const std::uint32_t b = w.addKey(key("B", a));
    w.addFreeCell(HiveWriter::nkLaid(key("K1", b)));
    // The last argument false adds the data cell as free, while takenData stays allocated. v1 and
    // v3 both point at the free one.
    const std::uint32_t freeData = w.addCell(HiveWriter::utf16("some string data"), false);
    const std::uint32_t takenData = w.addCell(QByteArray(12, '\x5a'));
    HiveWriter::Value v1 = value("s");
    v1.dataSize = 32;
    v1.dataOffset = freeData;
    HiveWriter::Value v2 = value("bin");
    v2.dataType = 3;
    v2.dataSize = 12;
    v2.dataOffset = takenData;
    HiveWriter::Value v3 = value("q");
    v3.dataType = 11;
    v3.dataSize = 8;
    v3.dataOffset = freeData;
    // One free cell holds four records in a row; their rows appear in this order.
    w.addFreeCell(HiveWriter::vkLaid(v1) + HiveWriter::nkLaid(key("K2", a)) + HiveWriter::vkLaid(v2) + HiveWriter::vkLaid(v3));
    w.addSubkeyList("lh", {a, b});
    // A free cell that opens with an lh record. By the "first record of another kind" rule its
    // walk yields nothing, so Hidden gets no row.
    w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::subkeyListRecord("lh", {a}), 0x10) + HiveWriter::nkLaid(key("Hidden", a)));
    w.addFreeCell(HiveWriter::nkLaid(key(HiveWriter::utf16("Wide"), b)));
    // Zeroes the 16-bit field at offset 6 of the spot 0x58 bytes before the end of the bins,
    // inside the Wide cell just added. The expected "NK Wide" row shows the name is then read from
    // its UTF-16 bytes.
    w.put16(w.binsLength() - 0x58, 0x06, 0);
    w.addFreeCell(HiveWriter::nkLaid(key("K3", a)));
    return w.image();
}

}  // namespace

// Lets a Layout be stored in a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(Layout)

class DeletedScanTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // UTC keeps formatted key times the same on every machine; tzset makes the C library pick
        // up the new TZ value.
        qputenv("TZ", "UTC");
        tzset();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }

    void deletedRoot_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("rootName");

        // The file name is padded with NUL characters to 32, and "deleted-" adds 8, giving 40:
        // here 8 + 6 + 26.
        QTest::newRow("6 characters") << "SYSTEM" << "deleted-SYSTEM" + QString(26, QChar(0));
        // An empty file name gives "deleted-" followed by 32 NUL characters.
        QTest::newRow("none") << "" << "deleted-" + QString(32, QChar(0));
        // Exactly 32 characters need no padding.
        QTest::newRow("32 characters") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"
                                       << "deleted-ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
        // 8 Cyrillic and Latin characters plus 24 NULs make 32, so the name must survive the UTF-8
        // locale and the UTF-16 field.
        QTest::newRow("UTF-16") << QString::fromUtf8("Файл.dat")
                                << QString::fromUtf8("deleted-Файл.dat") + QString(24, QChar(0));
    }

    // The root of deleted mode, on a hive whose cells are all allocated
    // except the empty one at the end of the bin.
    void deletedRoot()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, rootName);

        // Every cell here is allocated, so deleted mode must build only its root: no children, no
        // values and no output.
        HiveWriter w = writerWithRoot();
        w.setFileName(fileName);
        const std::uint32_t a = w.addKey(key("Allocated"));
        HiveWriter::Value v = value("allocated");
        w.addValue(v);
        w.addValueList({a});
        const auto load = loadDeleted(w.image());
        QVERIFY(load->opened);
        const PREGTREENODE root = load->reader->rootNode;
        QVERIFY(root);
        QCOMPARE(root->name, rootName);
        QCOMPARE(root->name.size(), 40);
        // The root itself is marked deleted, has no parent and has a null time.
        QVERIFY(root->deleted);
        QVERIFY(!root->parent);
        QVERIFY(root->time.isNull());
        QVERIFY(root->children.empty());
        QVERIFY(root->values.empty());
        QCOMPARE(load->lines, QByteArray());
    }

    void scan_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QStringList>("rows");

        // A negative size marks an allocated cell. The pass steps over its 0x60 bytes without
        // reading the key inside and reaches After.
        QTest::newRow("allocated cell of -0x60 holding a key is passed over")
            << Layout([](HiveWriter &w) {
                   w.addRawCell(-0x60, HiveWriter::nkRecord(key("Taken")), 0x60);
                   w.addFreeCell(HiveWriter::nkLaid(key("After")));
                   return 0;
               })
            << QStringList{"NK After"};
        // The 8-byte free cell holds key bytes but is too small to walk. The allocated cell after
        // it supplies the bytes a walk would misread.
        QTest::newRow("free cell of size 8 is not walked") << Layout([](HiveWriter &w) {
            w.addRawCell(8, QByteArray("nk\x20\0", 4), 8);
            // Read as the 8-byte cell's key, these bytes would give a time
            // in 2014 and a row with an empty name.
            w.addRawCell(-0x58, le32(0x01D00000), 0x58);
            return 0;
        }) << QStringList{};
        // The key is padded to fill the whole 0x60 cell, and the pass then finds the next cell
        // right behind it.
        QTest::newRow("key filling a cell of 0x60, then a free key")
            << Layout([](HiveWriter &w) {
                   // laidOut's first argument fills the four bytes before the record and its third
                   // pads the piece to that length. nkLaid and vkLaid are the default layouts used
                   // by most rows.
                   w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("TenLetters")), 0x60));
                   w.addFreeCell(HiveWriter::nkLaid(key("Next")));
                   return 0;
               })
            << QStringList{"NK TenLetters", "NK Next"};
        // 0x20 + 0x60 gives one free cell of 0x80 holding a value and then a key.
        QTest::newRow("cell of 0x80: value with 8-byte name, key with 16-byte name")
            << Layout([](HiveWriter &w) {
                   w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::vkRecord(value("Value8ch")), 0x20) +
                                      HiveWriter::laidOut(0, HiveWriter::nkRecord(key("Key16-characters")), 0x60));
                   return 0;
               })
            << QStringList{"VK-REG_SZ Value8ch", "NK Key16-characters"};
        // The four-byte fields in front of the records hold 0, 0x1000 and -8, yet all five rows
        // come out in order, so the walk steps past each record by its name length.
        QTest::newRow("steps by nameLength, not by the record's own size field")
            << Layout([](HiveWriter &w) {
                   w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::nkRecord(key("Eight888")), 0x58) +
                                      HiveWriter::vkLaid(value("")) + HiveWriter::laidOut(0x1000, HiveWriter::nkRecord(key("")), 0x50) +
                                      HiveWriter::laidOut(-8, HiveWriter::nkRecord(key("Odd")), 0x58) + HiveWriter::vkLaid(value("last")));
                   return 0;
               })
            << QStringList{"NK Eight888", "VK-REG_SZ (Default)", "NK ", "NK Odd", "VK-REG_SZ last"};
        // A free cell whose first record is a list yields no rows at all, even for the key and
        // value behind the list.
        QTest::newRow("first record of another kind") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::subkeyListRecord("lh", {rootOffset}), 0x10) +
                               HiveWriter::nkLaid(key("Inside")) + HiveWriter::vkLaid(value("inside")));
            return 0;
        }) << QStringList{};
        // The li record stops the walk of the first cell, so "late" is missed, while the next free
        // cell is still scanned.
        QTest::newRow("record of another kind ends the walk")
            << Layout([](HiveWriter &w) {
                   w.addFreeCell(HiveWriter::nkLaid(key("First")) +
                                      HiveWriter::laidOut(0x10, HiveWriter::subkeyListRecord("li", {rootOffset}), 0x10) +
                                      HiveWriter::vkLaid(value("late")));
                   w.addFreeCell(HiveWriter::vkLaid(value("next")));
                   return 0;
               })
            << QStringList{"NK First", "VK-REG_SZ next"};
        // Records that exactly fill a free cell end its walk, and the allocated key behind it gets
        // no row.
        QTest::newRow("records fill the cell, allocated key behind")
            << Layout([](HiveWriter &w) {
                   w.addFreeCell(HiveWriter::nkLaid(key("Fill")) + HiveWriter::vkLaid(value("fill")));
                   w.addKey(key("Taken"));
                   return 0;
               })
            << QStringList{"NK Fill", "VK-REG_SZ fill"};
        // The raw cell's size field is the value named in the row title. The pass steps past it
        // and still reads AfterBin.
        QTest::newRow("hive bin header inside the area") << Layout([](HiveWriter &w) {
            w.addRawCell(std::int32_t(0x6E696268), QByteArray(4, '\0') + le32(0x1000), 0x20);
            w.addFreeCell(HiveWriter::nkLaid(key("AfterBin")));
            return 0;
        }) << QStringList{"NK AfterBin"};
        // Allocated records between free cells are skipped, and keys and values keep their order
        // in the file.
        QTest::newRow("rows in file order, keys and values interleaved")
            << Layout([](HiveWriter &w) {
                   w.addFreeCell(HiveWriter::nkLaid(key("A")));
                   w.addValue(value("taken"));
                   w.addFreeCell(HiveWriter::vkLaid(value("v")));
                   w.addKey(key("Taken"));
                   w.addFreeCell(HiveWriter::nkLaid(key("B")) + HiveWriter::vkLaid(value("w")));
                   w.addFreeCell(HiveWriter::vkLaid(value("x")));
                   return 0;
               })
            << QStringList{"NK A", "VK-REG_SZ v", "NK B", "VK-REG_SZ w", "VK-REG_SZ x"};
        // 24 bytes is exactly enough for a value record with no name.
        QTest::newRow("value without a name in a cell of 24") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::laidOut(0, HiveWriter::vkRecord(value("")), 24));
            return 0;
        }) << QStringList{"VK-REG_SZ (Default)"};
    }

    void scan()
    {
        QFETCH(Layout, layout);
        QFETCH(QStringList, rows);

        HiveWriter w = writerWithRoot();
        // The length Layout returns is ignored here; the image is used whole.
        layout(w);
        const auto load = loadDeleted(w.image());
        QVERIFY(load->opened);
        QCOMPARE(rowTexts(*load->reader), rows);
    }

    void damaged_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QStringList>("rows");

        // A zero size must not stall the pass; it moves on across the 8 bytes and finds After.
        QTest::newRow("cell size 0 between two free keys") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            w.addRawCell(0, {}, 8);
            w.addFreeCell(HiveWriter::nkLaid(key("After")));
            return 0;
        }) << QStringList{"NK Before", "NK After"};
        // A 0x48-byte run of zeros is crossed the same way.
        QTest::newRow("run of zero bytes") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            w.addRawCell(0, {}, 0x48);
            w.addFreeCell(HiveWriter::nkLaid(key("After")));
            return 0;
        }) << QStringList{"NK Before", "NK After"};
        // INT32_MIN cannot be negated in 32 bits. Such a size ends the pass, keeping Before and
        // dropping Self and After.
        QTest::newRow("cell size -2^31 ends the pass") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            w.addRawCell(INT32_MIN, HiveWriter::nkRecord(key("Self")), 0x58);
            w.addFreeCell(HiveWriter::nkLaid(key("After")));
            return 0;
        }) << QStringList{"NK Before"};
        // An allocated size that reaches beyond the image ends the pass instead of stepping past
        // it.
        QTest::newRow("allocated size past the end ends the pass") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            w.addRawCell(-0x7FFFFFF8, {}, 8);
            w.addFreeCell(HiveWriter::nkLaid(key("After")));
            return 0;
        }) << QStringList{"NK Before"};
        // A free size far past the end does not end the pass. The walk reads records until the
        // image ends, which yields After as well.
        QTest::newRow("free size past the end: the walk goes on to the image's end")
            << Layout([](HiveWriter &w) {
                   const QByteArray cell = HiveWriter::nkLaid(key("Big")) + HiveWriter::vkLaid(value("v"));
                   // mid(4) drops the four bytes in front of the laid-out records, since
                   // addRawCell writes its own size field there. The raw cell then has the same
                   // length as the laid-out bytes.
                   w.addRawCell(0x7FFFFFF8, cell.mid(4), std::uint32_t(cell.size()));
                   w.addFreeCell(HiveWriter::nkLaid(key("After")));
                   return 0;
               })
            << QStringList{"NK Big", "VK-REG_SZ v", "NK After"};
        QTest::newRow("free size 0x7FFFFFFF") << Layout([](HiveWriter &w) {
            const QByteArray cell = HiveWriter::nkLaid(key("Odd"));
            w.addRawCell(0x7FFFFFFF, cell.mid(4), std::uint32_t(cell.size()));
            return 0;
        }) << QStringList{"NK Odd"};
        QTest::newRow("key whose fixed part is cut by the end of the file") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            const std::uint32_t cell = w.addFreeCell(HiveWriter::nkLaid(key("Cut")));
            // A cell's file offset is 0x1000 plus its bins offset, so this keeps only 0x4F bytes
            // of the Cut cell.
            return int(0x1000 + cell + 0x4F);
        }) << QStringList{"NK Before"};
        QTest::newRow("value whose fixed part is cut by the end of the file") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            const std::uint32_t cell = w.addFreeCell(HiveWriter::vkLaid(value("cut")));
            // Keeps 0x17 bytes of the value's cell, too few for its fixed part.
            return int(0x1000 + cell + 0x17);
        }) << QStringList{"NK Before"};
        QTest::newRow("second record cut by the end of the file") << Layout([](HiveWriter &w) {
            const std::uint32_t cell = w.addFreeCell(HiveWriter::nkLaid(key("Whole")) + HiveWriter::nkLaid(key("Cut")));
            // The first key takes 0x58 bytes, and the cut falls 0x30 bytes into the second record.
            return int(0x1000 + cell + 0x58 + 0x30);
        }) << QStringList{"NK Whole"};
        QTest::newRow("key name cut by the end of the file") << Layout([](HiveWriter &w) {
            const std::uint32_t cell = w.addFreeCell(HiveWriter::nkLaid(key("LongName")));
            // Cuts 0x52 bytes into the cell. The expected "NK Lo" shows the name starts at 0x50,
            // so only its first 2 characters are left.
            return int(0x1000 + cell + 0x52);
        }) << QStringList{"NK Lo"};
        QTest::newRow("cell size field cut by the end of the file") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            const std::uint32_t cell = w.addFreeCell(HiveWriter::nkLaid(key("After")));
            // Only 2 of the 4 size bytes of the second cell remain.
            return int(0x1000 + cell + 2);
        }) << QStringList{"NK Before"};
        QTest::newRow("hiveBinsDataSize 0") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            // With a bins data size of 0, the pass reads no cell, even a complete free key.
            w.setHiveBinsDataSize(0);
            return 0;
        }) << QStringList{};
        QTest::newRow("hbinEnd before the second key") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            // The area is declared to end right after the first cell, so After lies outside it.
            w.setHiveBinsDataSize(w.binsLength());
            w.addFreeCell(HiveWriter::nkLaid(key("After")));
            return 0;
        }) << QStringList{"NK Before"};
        QTest::newRow("hbinEnd inside a free cell: its walk is not cut") << Layout([](HiveWriter &w) {
            // The declared end falls 8 bytes into the next free cell; that cell is still walked to
            // its own end.
            w.setHiveBinsDataSize(w.binsLength() + 8);
            w.addFreeCell(HiveWriter::nkLaid(key("Before")) + HiveWriter::nkLaid(key("Within")));
            return 0;
        }) << QStringList{"NK Before", "NK Within"};
        QTest::newRow("hiveBinsDataSize beyond the end of the file") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            w.addFreeCell(HiveWriter::nkLaid(key("After")));
            // A size past the file is bounded by the image, and both keys are still read.
            w.setHiveBinsDataSize(0x7FFFFFFF);
            return 0;
        }) << QStringList{"NK Before", "NK After"};
        QTest::newRow("hiveBinsDataSize 0xFFFFFFFF") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Before")));
            w.addFreeCell(HiveWriter::nkLaid(key("After")));
            // 0xFFFFFFFF is bounded the same way, with no wraparound losing rows.
            w.setHiveBinsDataSize(0xFFFFFFFF);
            return 0;
        }) << QStringList{"NK Before", "NK After"};
        QTest::newRow("file cut behind the base block") << Layout([](HiveWriter &w) {
            w.addFreeCell(HiveWriter::nkLaid(key("Gone")));
            // Only 0x78 bytes of the bins remain, and the Gone key is not reported.
            return 0x1000 + 0x78;
        }) << QStringList{};
    }

    // Damaged cells and files: the pass ends, reads nothing outside the
    // image (the sanitizer build checks that), and keeps what it found.
    void damaged()
    {
        QFETCH(Layout, layout);
        QFETCH(QStringList, rows);

        HiveWriter w = writerWithRoot();
        const int cut = layout(w);
        // A cut of 0 means the image is kept whole.
        const QByteArray image = cut ? w.image().left(cut) : w.image();
        const auto load = loadDeleted(image);
        QVERIFY(load->opened);
        QCOMPARE(rowTexts(*load->reader), rows);
    }

    // A reader without an image builds nothing.
    void failedOpen_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("write");

        // With write false no file is created, so open() faces a path that does not exist.
        QTest::newRow("missing file") << QByteArray() << false;
        QTest::newRow("empty file") << QByteArray() << true;
        // A valid image whose first four bytes are replaced; open() must reject it.
        QTest::newRow("REGF") << QByteArray("REGF") + writerWithRoot().image().mid(4) << true;
    }

    void failedOpen()
    {
        QFETCH(QByteArray, image);
        QFETCH(bool, write);

        QTemporaryDir dir;
        const QString path = dir.filePath("hive");
        if (write) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(image), qint64(image.size()));
        }
        HiveReader reader;
        QVERIFY(!reader.open(QFile::encodeName(path).constData()));
        // parseDeleted on a failed open prints nothing and leaves rootNode null.
        QCOMPARE(captureStdout([&reader] { reader.parseDeleted(); }), QByteArray());
        QVERIFY(!reader.rootNode);
    }

    void neverOpened()
    {
        HiveReader reader;
        // No open() at all: parseDeleted must still return without building a root.
        reader.parseDeleted();
        QVERIFY(!reader.rootNode);
    }

    // The file cut at every length across its cells: a cut file gives
    // no more rows than the whole one, and never more than it holds.
    void cutAtManyLengths()
    {
        const QByteArray image = richImage();
        const auto whole = loadDeleted(image);
        QVERIFY(whole->opened);
        const QStringList wholeRows = rowTexts(*whole->reader);
        QCOMPARE(wholeRows, QStringList({"NK K1", "VK-REG_SZ s", "NK K2", "VK-REG_BINARY bin", "VK-REG_QWORD q",
                                         "NK Wide", "NK K3"}));

        QTemporaryDir dir;
        QElapsedTimer timer;
        timer.start();
        int opened = 0;
        // Steps of 0x40 outside 0x1000–0x1400 and of 1 inside it. For example 0x0FC0, 0x1000,
        // 0x1001, …, 0x1400, 0x1401, 0x1441. Every cut inside the first 0x400 bytes of the bins is
        // tried.
        for (int length = 0; length <= image.size(); length += length < 0x1000 || length > 0x1400 ? 0x40 : 1) {
            const auto load = loadDeleted(image.left(length), dir.path());
            if (!load->opened) {
                // A cut that fails to open must leave no root behind.
                QVERIFY2(!load->reader->rootNode, qPrintable(QString::number(length)));
                continue;
            }
            ++opened;
            QVERIFY2(load->reader->rootNode, qPrintable(QString::number(length)));
            // A cut image may lose rows but never gains any over the whole one.
            QVERIFY2(load->reader->rootNode->values.size() <= whole->reader->rootNode->values.size(),
                     qPrintable(QString::number(length)));
        }
        // The byte-by-byte stretch gives 0x401 lengths, and most of them are expected to open.
        QVERIFY(opened > 0x300);
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    }

    // Bytes and size fields overwritten at random (the same seed every run):
    // the scan ends on every one of them.
    void randomDamage()
    {
        const QByteArray image = richImage();
        // A fixed seed makes every run damage the same bytes.
        std::mt19937 random(20240601);
        // Positions stay within the first 0x400 bytes of the bins, so the base block below 0x1000
        // is never touched and open() is expected to succeed.
        std::uniform_int_distribution<int> position(0x1000, 0x1400 - 4);
        std::uniform_int_distribution<int> byte(0, 255);
        // Size values for the four-byte fields: zero, small, record-sized, huge, negative and the
        // value from the bin header row.
        const std::uint32_t sizes[] = {0, 8, 0x10, 0x18, 0x58, 0x1000, 0x7FFFFFF8, 0x80000000, 0xFFFFFFF8,
                                       0xFFFFFFA8, 0x6E696268, 0xFFFFFFFF};
        std::uniform_int_distribution<int> sizeIndex(0, int(sizeof sizes / sizeof sizes[0]) - 1);

        QTemporaryDir dir;
        QElapsedTimer timer;
        timer.start();
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = image;
            // Each round makes 1 to 6 changes, following round % 6.
            for (int i = 0; i < 1 + round % 6; ++i) {
                const int at = position(random);
                // Odd rounds overwrite single bytes with random values. Even rounds write a whole
                // size field at a position rounded down to a multiple of 4.
                if (round % 2) {
                    damaged[at] = char(byte(random));
                } else {
                    const QByteArray field = le32(sizes[sizeIndex(random)]);
                    damaged.replace(at & ~3, 4, field);
                }
            }
            const auto load = loadDeleted(damaged, dir.path());
            QVERIFY(load->opened);
            // The only demand is that the scan finishes and a root exists. The row count is not
            // checked.
            QVERIFY(load->reader->rootNode);
        }
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    }

    // Every key of a large free area names the same long chain of parents
    // that comes back on itself: a walk stops after 512 parents, and once the
    // scan has taken as many parent steps as the file allows, later paths are
    // cut short. Every key still gets its row, and the scan stays fast.
    void manyKeysOnALongParentCycle()
    {
        HiveWriter w = writerWithRoot();
        // The bins offset at which the next key, P600, will be placed.
        const std::uint32_t top = w.binsLength();
        std::uint32_t parent = 0;
        // Keys are added from P600 down to P1, each naming the one before as parent. parent ends
        // as P1's offset.
        for (int i = 600; i >= 1; --i)
            parent = w.addKey(key("P" + QByteArray::number(i), parent));
        // Writes P1's offset into the field at 0x14 of P600's cell. Per the comment above, this
        // makes the 600-key chain come back on itself.
        w.put32(top, 0x14, parent);
        QByteArray keys;
        const int count = 2000;
        for (int i = 0; i < count; ++i)
            keys += HiveWriter::nkLaid(key("K", parent));
        w.addFreeCell(keys);

        QElapsedTimer timer;
        timer.start();
        const auto load = loadDeleted(w.image());
        const qint64 elapsed = timer.elapsed();
        QVERIFY(load->opened);
        QCOMPARE(int(load->reader->rootNode->values.size()), count);
        // The first key's path has 512 slashes, one for each parent step before the walk stops.
        QCOMPARE(load->reader->rootNode->values.front()->dir.count('/'), 512);
        for (const REGVALUENODE *row : load->reader->rootNode->values)
            QVERIFY(row->dir.startsWith(QLatin1String("root")));
        // Each key prints one line.
        QCOMPARE(load->lines.count('\n'), count);
        qDebug("%d keys below a cycle of 600 parents: %lld ms", count, elapsed);
        QVERIFY2(elapsed < 60000, qPrintable(QString::number(elapsed)));
    }

    // Thousands of free values read 64 KiB each, from one data cell and from
    // overlapping stretches of it: the rows of one data cell share a single
    // text, and the records after them keep their names, paths and times
    // though the data budget is spent by then.
    void recordsAfterLargeOnesKeepTheirTexts()
    {
        QElapsedTimer timer;
        timer.start();
        const auto load = loadDeleted(hostilehives::freeRecordsAfterLargeOnes());
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(load->opened);
        const std::vector<REGVALUENODE *> &rows = load->reader->rootNode->values;
        // Early, 2000 rows sharing one data cell, 3000 rows over overlapping stretches, then four
        // late records.
        QCOMPARE(int(rows.size()), 1 + 2000 + 3000 + 4);

        const REGVALUENODE *early = rows.front();
        QCOMPARE(early->name, QStringLiteral("Early"));
        QCOMPARE(early->dir, QStringLiteral("root/A"));
        QVERIFY(!early->time.isEmpty());

        const QChar *same = rows[1]->data.constData();
        for (int i = 1; i <= 2000; ++i) {
            QCOMPARE(rows[i]->name, QStringLiteral("same"));
            QCOMPARE(rows[i]->data.size(), 3 * 0xFFFF);
            // Equal constData pointers show the 2000 rows share one text instead of each holding a
            // copy.
            QCOMPARE(rows[i]->data.constData(), same);
        }
        // Row 5000 is the last of the 3000 overlapping rows.
        QVERIFY(rows[2000 + 3000]->data.size() < 3 * 0xFFFF);  // the data budget ran out

        QStringList late;
        for (auto it = rows.end() - 4; it != rows.end(); ++it)
            late << (*it)->type + ' ' + (*it)->name + ' ' + (*it)->dir + ' ' + (*it)->time;
        const QString keyTail = ' ' + early->dir + ' ' + early->time;
        // The late keys keep Early's path and time. The late value has an empty path and time,
        // which leaves two trailing spaces.
        QCOMPARE(late, (QStringList{"NK Late0" + keyTail, "NK Late1" + keyTail, "VK-REG_SZ late  ",
                                    "NK Late2" + keyTail}));
        // One "root/A" line is printed for each of the four records checked.
        QCOMPARE(load->lines, QByteArray("root/A\n").repeated(4));
    }
};

// Builds the test's main() without a GUI application object.
QTEST_GUILESS_MAIN(DeletedScanTest)
#include "tst_deletedscan.moc"
