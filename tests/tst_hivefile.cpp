/*
 * Tests HiveReader against hive images that HiveWriter builds and that are written to files in a
 * temporary directory. Most tests start from a one-key image, patch base-block fields with put32
 * (root cell offset at 0x24, hive bins data size at 0x28, embedded name at 0x30), save it under a
 * fresh name and open it by its UTF-8 path. Afterwards they check what the reader holds: its
 * image, offsets, decoded names and the tree from parse. verifyHoldsNothing sets out the empty
 * state expected on a new reader, after any failed open and after close. The data-driven tests
 * pair each *_data table with a slot that fetches its columns.
 */
#include "hivereader.h"
#include "hivewriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opening a hive file, the state a reader holds before and after, the name
// decoders and the byte formatter.
class HiveFileTest : public QObject
{
    Q_OBJECT

private:
    // Every saved hive goes into this one directory, which QTemporaryDir removes with its contents
    // when the test object is destroyed.
    QTemporaryDir m_dir;
    // Counter for the file names; it only grows, so no row overwrites a file that an earlier row
    // saved.
    int m_files = 0;

    // Gives an empty string when the file cannot be opened or takes fewer bytes than given. Some
    // callers check for that; others pass the empty path straight to open, which then fails.
    QString save(const QByteArray &bytes)
    {
        // Pre-increment, so the first file is "hive1", the next "hive2", and so on.
        const QString path = m_dir.filePath(QString("hive%1").arg(++m_files));
        QFile file(path);
        // A short write counts as failure, as a failed open does, so a truncated file never stands
        // in for the intended bytes.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // Writes v little-endian: 0x20 becomes 20 00 00 00 at pos..pos+3. There is no bounds check, so
    // pos + 4 must lie inside bytes; the callers use offsets in the base block.
    static void put32(QByteArray &bytes, int pos, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[pos + i] = char((v >> (8 * i)) & 0xFF);
    }

    // A hive of one key, "ROOT", that opens; tests patch it from there.
    static QByteArray oneKeyHive(const QString &fileName = QString("SYSTEM"))
    {
        HiveWriter w;
        HiveWriter::Key root;
        root.name = "ROOT";
        // keyName_data shows that a flags value of 0x2C makes the reader decode a key name as
        // 8-bit.
        root.flags = 0x2C;
        w.setRoot(w.addKey(root));
        // The file name lands in the base block's name field at 0x30, which hiveName reads back;
        // secondOpen checks it there.
        w.setFileName(fileName);
        return w.image();
    }

    // The reference empty state: a null name, a null image, zero sizes and offsets. cellAt(0x20)
    // gives 0 rather than 0x1000 + 0x20, so without an image cellAt does not add the base-block
    // size.
    static void verifyHoldsNothing(const HiveReader &r)
    {
        QVERIFY(r.hiveName().isNull());
        QCOMPARE(r.image(), static_cast<const char *>(nullptr));
        QCOMPARE(r.imageSize(), std::uint64_t(0));
        QCOMPARE(r.embeddedNamePos(), HiveReader::ImagePos(0));
        QCOMPARE(r.rootCellOffset(), 0u);
        QCOMPARE(r.hiveBinsDataSize(), 0u);
        QCOMPARE(r.cellAt(0x20), HiveReader::ImagePos(0));
    }

private slots:
    // Every test saves into m_dir; if the directory could not be created, nothing after this point
    // can run.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // --- open ---------------------------------------------------------------

    void openRejects_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        const QByteArray good = oneKeyHive();
        // Copies the good image and overwrites only its first four bytes. The array holds the four
        // letters plus the terminator of the literal.
        auto withSignature = [&](const char sig[5]) {
            QByteArray b = good;
            std::memcpy(b.data(), sig, 4);
            return b;
        };
        // These rows show the signature compare is case-sensitive, and that a bin header at offset
        // 0 is no substitute for "regf".
        QTest::newRow("REGF") << withSignature("REGF");
        QTest::newRow("Regf") << withSignature("Regf");
        QTest::newRow("regF") << withSignature("regF");
        QTest::newRow("rEgf") << withSignature("rEgf");
        QTest::newRow("hbin first") << withSignature("hbin");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("3 bytes") << QByteArray("reg");
        QTest::newRow("regf alone") << QByteArray("regf");
        // One byte short of the 0x1000-byte base block.
        QTest::newRow("0xFFF bytes") << good.left(0xFFF);
        // The base block is whole, but there is no room for a root key.
        QTest::newRow("base block only") << good.left(0x1000);

        // The root key's fixed part is 0x50 bytes from rootCell.
        QByteArray rootPastEnd = good.left(0x1050);
        // With offset 1 the root's fixed part needs 0x1000 + 1 + 0x50 = 0x1051 bytes, but the file
        // has 0x1050.
        put32(rootPastEnd, 0x24, 1);
        QTest::newRow("root fixed part one byte short") << rootPastEnd;
        QByteArray rootFar = good;
        put32(rootFar, 0x24, 0x7FFFFFF0);
        QTest::newRow("rootCellOffset far past end") << rootFar;
        QByteArray rootMax = good;
        // 0x1000 + 0xFFFFFFFF + 0x50 taken in 32 bits wraps to 0x104F, below the file size; this
        // row requires rejection all the same.
        put32(rootMax, 0x24, 0xFFFFFFFF);
        QTest::newRow("rootCellOffset 0xFFFFFFFF") << rootMax;
        QByteArray rootAtEnd = good;
        // The offset is file size − 0x1000 − 0x4F, so the 0x50-byte fixed part would end one byte
        // past the file; it is the counterpart of the accepted row that ends exactly at the end.
        put32(rootAtEnd, 0x24, std::uint32_t(good.size() - 0x1000 - 0x4F));
        QTest::newRow("root 0x4F bytes before the end") << rootAtEnd;
    }

    void openRejects()
    {
        QFETCH(QByteArray, bytes);
        const QString path = save(bytes);
        QVERIFY(!path.isEmpty());
        HiveReader r;
        // open takes a narrow C string, so the path goes in as UTF-8.
        QVERIFY(!r.open(path.toUtf8().constData()));
        verifyHoldsNothing(r);
        r.parse();  // builds nothing on a reader that holds no file
        // A failed open leaves no tree, even after parse.
        QVERIFY(!r.rootNode);
    }

    void openAccepts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::uint32_t>("rootCellOffset");

        const QByteArray good = oneKeyHive();
        // In this image HiveWriter places the root cell at offset 0x20 in the hive bins.
        QTest::newRow("written hive") << good << std::uint32_t(0x20);

        // "regf" and a root whose fixed part ends exactly at the end of the
        // file: nothing else is checked.
        QByteArray bare(0x1050, '\0');
        // Only the signature is set. With root offset 0 the fixed part spans 0x1000..0x1050,
        // exactly the file length.
        std::memcpy(bare.data(), "regf", 4);
        QTest::newRow("regf, zeros, root at 0") << bare << std::uint32_t(0);

        QByteArray rootAtEnd = good;
        // 0x1000 + last + 0x50 equals the file size: the largest offset that open accepts.
        const std::uint32_t last = std::uint32_t(good.size() - 0x1000 - 0x50);
        put32(rootAtEnd, 0x24, last);
        QTest::newRow("root fixed part ends at end of file") << rootAtEnd << last;

        // hiveBinsDataSize is kept as stored, even far past the file.
        QByteArray binsPastEnd = good;
        // Overwrites the field at 0x28 with the largest value; open must keep it as stored and not
        // reject the file.
        put32(binsPastEnd, 0x28, 0xFFFFFFFF);
        QTest::newRow("hiveBinsDataSize past end") << binsPastEnd << std::uint32_t(0x20);
    }

    void openAccepts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::uint32_t, rootCellOffset);
        const QString path = save(bytes);
        HiveReader r;
        QVERIFY(r.open(path.toUtf8().constData()));
        QCOMPARE(r.imageSize(), std::uint64_t(bytes.size()));
        QVERIFY(r.image());
        // The image is a byte-for-byte copy of the whole file.
        QVERIFY(std::memcmp(r.image(), bytes.constData(), std::size_t(bytes.size())) == 0);
        QCOMPARE(r.rootCellOffset(), rootCellOffset);
        // A cell position is the cell offset plus the 0x1000-byte base block.
        QCOMPARE(r.cellAt(rootCellOffset), HiveReader::ImagePos(0x1000) + rootCellOffset);
        // parse builds a root node even from the zero-filled "bare" image.
        r.parse();
        QVERIFY(r.rootNode);
    }

    void openFailsOnPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << m_dir.filePath("no-such-hive");
        QTest::newRow("missing folder") << m_dir.filePath("no-such-folder/hive");
        QTest::newRow("empty path") << QString();
        // Directories, including "/", are refused the same way as missing files.
        QTest::newRow("directory") << m_dir.path();
        QTest::newRow("root directory") << QString("/");
    }

    void openFailsOnPath()
    {
        QFETCH(QString, path);
        HiveReader r;
        QVERIFY(!r.open(path.toUtf8().constData()));
        verifyHoldsNothing(r);
        // close after a failed open still gives true.
        QVERIFY(r.close());
    }

    // A path with non-ASCII characters reaches the reader as UTF-8 bytes.
    void opensUtf8Path()
    {
        // The result of mkdir is not checked; if it fails, the file open below fails and the test
        // fails there.
        QDir(m_dir.path()).mkdir(QString::fromUtf8("Schlüssel ä€"));
        const QString path = m_dir.filePath(QString::fromUtf8("Schlüssel ä€/NTUSER.DAT"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(oneKeyHive());
        file.close();
        HiveReader r;
        QVERIFY(r.open(path.toUtf8().constData()));
    }

    // Every offset of the format is 32 bits; a file of 4 GiB or more is no
    // hive, even when its length taken modulo 2^32 would look like one.
    void openRejectsFourGiB_data()
    {
        QTest::addColumn<qint64>("size");
        // Exactly 2^32 bytes.
        QTest::newRow("4 GiB") << qint64(0x100000000LL);
        // 0x100001050 modulo 2^32 is 0x1050, the length of the accepted "bare" image, so a size
        // kept in 32 bits would pass.
        QTest::newRow("4 GiB + 0x1050, wraps to a valid length") << qint64(0x100001050LL);
    }

    void openRejectsFourGiB()
    {
        QFETCH(qint64, size);
        // Alone, these 0x1050 bytes open, as the "regf, zeros, root at 0" row shows; only the size
        // added below may cause the rejection.
        QByteArray head(0x1050, '\0');
        std::memcpy(head.data(), "regf", 4);
        const QString path = save(head);
        QFile file(path);
        // resize pads with zeros; on most file systems this makes a sparse file, so no 4 GiB of
        // disk is written.
        if (!file.resize(size))
            QSKIP("cannot make a sparse file of 4 GiB here");
        HiveReader r;
        QVERIFY(!r.open(path.toUtf8().constData()));
        verifyHoldsNothing(r);
        // Removed at once rather than when the directory goes, so the large file lingers no longer
        // than needed.
        QFile::remove(path);
    }

    // The file dialog shows named pipes too. Opening one for reading would
    // wait for a writer that never comes, and the window with it; it is no
    // hive, so open gives false at once.
    void openNamedPipeDoesNotWait()
    {
        const QByteArray path = m_dir.filePath("pipe").toUtf8();
        if (mkfifo(path.constData(), 0600) != 0)
            QSKIP("cannot make a named pipe here");
        // done is read by this thread while the opener writes it, so it is atomic; opened is read
        // only after join, which orders the accesses.
        std::atomic<bool> done{false};
        bool opened = true;
        HiveReader r;
        std::thread opener([&] {
            opened = r.open(path.constData());
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        // Polls every 10 ms for up to 5 s; a blocked open leaves done false.
        while (!done && timer.elapsed() < 5000)
            QThread::msleep(10);
        const bool waited = !done;
        if (waited) {
            // Release the blocked open: a writer comes and goes at once.
            const int fd = ::open(path.constData(), O_WRONLY);
            if (fd >= 0)
                ::close(fd);
        }
        // Joined before any check can return, so the thread never outlives r, opened or done.
        opener.join();
        QVERIFY2(!waited, "open waited for a writer on a named pipe");
        QVERIFY(!opened);
    }

    // --- close, second open, lifetime ----------------------------------------

    void closeOnNewReaderGivesTrue()
    {
        HiveReader r;
        // close on a reader that never opened gives true, twice in a row.
        QVERIFY(r.close());
        QVERIFY(r.close());
        verifyHoldsNothing(r);
    }

    // Closing frees the image; a tree already built stays until destruction,
    // and no new tree is built without an open file.
    void closeKeepsBuiltTree()
    {
        const QString path = save(oneKeyHive());
        HiveReader r;
        QVERIFY(r.open(path.toUtf8().constData()));
        r.parse();
        // The pointer is kept so that identity, not just an equal tree, is compared after close
        // and after a second parse.
        const PREGTREENODE built = r.rootNode;
        QVERIFY(built);
        QVERIFY(r.close());
        verifyHoldsNothing(r);
        // close does not free or reset the tree.
        QCOMPARE(r.rootNode, built);
        QCOMPARE(r.rootNode->name, QString("ROOT"));
        // Without an open image parse does nothing, so the old tree stays in place.
        r.parse();
        QCOMPARE(r.rootNode, built);
        QVERIFY(r.close());
    }

    void secondOpen_data()
    {
        QTest::addColumn<bool>("parseFirst");
        // Selects what the second open is given: 0, a different valid hive; 1, a path never saved;
        // 2, the valid hive with its first byte changed.
        QTest::addColumn<int>("second");  // 0: another hive, 1: missing file, 2: not "regf"
        for (bool parseFirst : {false, true}) {
            const char *p = parseFirst ? "parsed, " : "";
            QTest::newRow(qPrintable(QString("%1another hive").arg(p))) << parseFirst << 0;
            QTest::newRow(qPrintable(QString("%1missing file").arg(p))) << parseFirst << 1;
            QTest::newRow(qPrintable(QString("%1not regf").arg(p))) << parseFirst << 2;
        }
    }

    // A second open frees the earlier image and tree first, whatever it
    // gives; the leak check of the sanitizer build watches the freeing.
    void secondOpen()
    {
        QFETCH(bool, parseFirst);
        QFETCH(int, second);
        const QString first = save(oneKeyHive(QString("FIRST")));
        HiveReader r;
        QVERIFY(r.open(first.toUtf8().constData()));
        if (parseFirst) {
            r.parse();
            QVERIFY(r.rootNode);
        }

        if (second == 0) {
            HiveWriter w;
            HiveWriter::Key root;
            root.name = "OTHER";
            w.setRoot(w.addKey(root));
            w.setFileName("SECOND");
            const QString path = save(w.image());
            QVERIFY(r.open(path.toUtf8().constData()));
            // A successful open drops the earlier tree before any parse.
            QVERIFY(!r.rootNode);
            // hiveName is always 32 units padded with NULs, so only the first six are compared.
            QCOMPARE(r.hiveName().left(6), QString("SECOND"));
            r.parse();
            QVERIFY(r.rootNode);
            QCOMPARE(r.rootNode->name, QString("OTHER"));
        } else {
            QByteArray bytes = oneKeyHive();
            if (second == 2)
                bytes[0] = 'R';
            const QString path = second == 1 ? m_dir.filePath("absent") : save(bytes);
            QVERIFY(!r.open(path.toUtf8().constData()));
            QVERIFY(!r.rootNode);
            // Whichever way the second open fails, the reader holds nothing from the first file.
            verifyHoldsNothing(r);
        }
    }

    // A failed open leaves the stream in its fail state; the next open of a
    // good file must not inherit it.
    void openAfterFailedOpen()
    {
        HiveReader r;
        QVERIFY(!r.open(m_dir.filePath("absent").toUtf8().constData()));
        QByteArray notHive = oneKeyHive();
        notHive[0] = 'R';
        // A second failure, this time past the file open and at the signature check, before the
        // good file.
        QVERIFY(!r.open(save(notHive).toUtf8().constData()));
        const QByteArray good = oneKeyHive();
        QVERIFY(r.open(save(good).toUtf8().constData()));
        // The image must equal the good file exactly, so none of the two failed attempts leaks
        // into it.
        QCOMPARE(QByteArray(r.image(), int(r.imageSize())), good);
        r.parse();
        QVERIFY(r.rootNode);
        QCOMPARE(r.rootNode->name, QString("ROOT"));
    }

    // --- hiveName -----------------------------------------------------------

    void hiveName_data()
    {
        // These bytes are copied over the image from offset 0x30, where the embedded name starts.
        QTest::addColumn<QByteArray>("units");  // bytes at file offset 0x30 and on
        QTest::addColumn<QString>("expected");

        const QByteArray system = HiveWriter::utf16("SYSTEM");
        // hiveName always gives 32 units: 6 from the name and 26 NULs.
        QTest::newRow("6 characters and 26 NULs")
            << system << QString("SYSTEM") + QString(26, QChar(0));
        QTest::newRow("empty: 32 NULs") << QByteArray() << QString(32, QChar(0));

        // Exactly 32 characters, checked on the next line, so the units of "TAIL" fall beyond the
        // field and must not appear.
        const QString full = QString("\\??\\C:\\Windows\\System32\\config\\X");
        QCOMPARE(full.size(), 32);
        // Units past the 32nd belong to the next base-block fields.
        QTest::newRow("32 units, no terminator")
            << HiveWriter::utf16(full + QString("TAIL")) << full;

        // A NUL unit does not end the name; the units after it are kept.
        QByteArray nulInside = HiveWriter::utf16(QString("AB") + QChar(0) + QString("CD"));
        QTest::newRow("NUL inside kept")
            << nulInside << QString("AB") + QChar(0) + QString("CD") + QString(27, QChar(0));

        // Eight characters, so 24 NULs follow.
        const QString wide = QString::fromUtf8("Ünïcødé€");
        QTest::newRow("non-ASCII units")
            << HiveWriter::utf16(wide) << wide + QString(32 - wide.size(), QChar(0));
    }

    void hiveName()
    {
        QFETCH(QByteArray, units);
        QFETCH(QString, expected);
        // An empty file name leaves the field to the row's units. The NUL padding in the expected
        // names relies on the rest of the field staying zero.
        QByteArray bytes = oneKeyHive(QString());
        // The "TAIL" row writes 72 bytes, past the 64-byte field, into the following base-block
        // bytes.
        std::memcpy(bytes.data() + 0x30, units.constData(), std::size_t(units.size()));
        HiveReader r;
        QVERIFY(r.open(save(bytes).toUtf8().constData()));
        const QString name = r.hiveName();
        QCOMPARE(name.size(), 32);
        QCOMPARE(name, expected);
        QCOMPARE(r.embeddedNamePos(), HiveReader::ImagePos(0x30));
    }

    // --- keyName ------------------------------------------------------------

    void keyName_data()
    {
        QTest::addColumn<std::uint16_t>("flags");
        QTest::addColumn<QByteArray>("name");
        // The override is a byte count, so for UTF-16 an odd count leaves a byte that is no whole
        // unit.
        QTest::addColumn<int>("nameLength");  // -1: the name's own length
        QTest::addColumn<int>("cutAfter");    // -1: whole image; else bytes of the name left
        QTest::addColumn<QString>("expected");

        const QByteArray abcd = "abcd";
        const QByteArray ab16 = HiveWriter::utf16("ab");
        QTest::newRow("flags 0, UTF-16") << std::uint16_t(0) << HiveWriter::utf16("Run") << -1 << -1
                                         << QString("Run");
        // Five bytes give two whole UTF-16 units; the fifth byte is dropped.
        QTest::newRow("flags 0, nameLength 5: 2 units")
            << std::uint16_t(0) << ab16 + QByteArray("c", 1) << 5 << -1 << QString("ab");
        // One byte holds no whole UTF-16 unit, so the name is empty.
        QTest::newRow("flags 0, nameLength 1: nothing")
            << std::uint16_t(0) << QByteArray("a") << 1 << -1 << QString("");
        // Every nonzero flags value in these rows, from a single bit up to 0xFFFF, gives 8-bit
        // decoding; only 0 gives UTF-16.
        QTest::newRow("flags 0x002C, 8-bit") << std::uint16_t(0x2C) << abcd << 4 << -1 << QString("abcd");
        QTest::newRow("flags 0x0001, 8-bit") << std::uint16_t(0x1) << abcd << 4 << -1 << QString("abcd");
        QTest::newRow("flags 0x0020, 8-bit") << std::uint16_t(0x20) << abcd << 4 << -1 << QString("abcd");
        QTest::newRow("flags 0x8000, 8-bit") << std::uint16_t(0x8000) << abcd << 4 << -1 << QString("abcd");
        QTest::newRow("flags 0xFFFF, 8-bit") << std::uint16_t(0xFFFF) << abcd << 4 << -1 << QString("abcd");
        // Read as 8-bit, the zero high bytes of UTF-16 text become NUL characters rather than
        // ending the name.
        QTest::newRow("8-bit, UTF-16 bytes keep their NULs")
            << std::uint16_t(0x20) << ab16 << -1 << -1 << QString("a") + QChar(0) + "b" + QChar(0);
        QTest::newRow("8-bit decoded as UTF-8")
            << std::uint16_t(0x20) << QByteArray("Gr\xC3\xBC\xC3\x9F") << -1 << -1
            << QString::fromUtf8("Grüß");
        // Latin-1 bytes are not valid UTF-8: Qt's decoder replaces them.
        QTest::newRow("8-bit Latin-1 byte")
            << std::uint16_t(0x20) << QByteArray("a\xE4z") << -1 << -1
            << QString::fromUtf8(QByteArray("a\xE4z"));
        QTest::newRow("nameLength 0") << std::uint16_t(0x20) << QByteArray() << -1 << -1 << QString("");
        QTest::newRow("nameLength shorter than the name")
            << std::uint16_t(0x20) << abcd << 2 << -1 << QString("ab");
        QTest::newRow("UTF-16 surrogate pair")
            << std::uint16_t(0) << HiveWriter::utf16(QString::fromUtf8("x\xF0\x9F\x94\x91")) << -1 << -1
            << QString::fromUtf8("x\xF0\x9F\x94\x91");

        // A name that runs past the end of the image is cut at its end.
        QTest::newRow("8-bit cut at image end")
            << std::uint16_t(0x20) << QByteArray("abcdefgh") << 0xFFFF << 3 << QString("abc");
        // Five bytes remain: two whole units; the odd byte is dropped.
        QTest::newRow("UTF-16 cut at image end, odd byte dropped")
            << std::uint16_t(0) << HiveWriter::utf16("abcd") << 0xFFFF << 5 << QString("ab");
        // Nothing of the name is left in the image, so the name is empty.
        QTest::newRow("image ends where the name begins")
            << std::uint16_t(0x20) << abcd << -1 << 0 << QString("");
    }

    void keyName()
    {
        QFETCH(std::uint16_t, flags);
        QFETCH(QByteArray, name);
        QFETCH(int, nameLength);
        QFETCH(int, cutAfter);
        QFETCH(QString, expected);

        HiveWriter w;
        HiveWriter::Key root;
        root.name = "ROOT";
        w.setRoot(w.addKey(root));
        HiveWriter::Key key;
        key.flags = flags;
        key.name = name;
        // With -1 the writer uses the name's own length; any other value is written into the
        // length field as given.
        key.nameLengthOverride = nameLength;
        const std::uint32_t nk = w.addKey(key);
        QByteArray bytes = w.image();
        if (cutAfter >= 0)
            bytes.truncate(int(0x1000 + nk + 0x50 + std::uint32_t(cutAfter)));

        HiveReader r;
        QVERIFY(r.open(save(bytes).toUtf8().constData()));
        // keyName takes an image position, so the cell offset goes through cellAt first.
        QCOMPARE(r.keyName(r.cellAt(nk)), expected);
    }

    // Neither the signature nor the cell size of the record is looked at.
    void keyNameIgnoresSignatureAndSize()
    {
        HiveWriter w;
        HiveWriter::Key root;
        root.name = "ROOT";
        w.setRoot(w.addKey(root));
        HiveWriter::Key key;
        key.name = "Odd";
        QByteArray record = HiveWriter::nkRecord(key);
        // The first two bytes, where the record's signature lies, are overwritten.
        record[0] = 'x';
        record[1] = 'y';
        // A positive cell size far past the image. The last argument is the room the cell takes: 4
        // + 0x4C + 3 name bytes = 0x53, rounded up to 0x58.
        const std::uint32_t nk = w.addRawCell(0x7FFFFFF8, record, 0x58);
        HiveReader r;
        QVERIFY(r.open(save(w.image()).toUtf8().constData()));
        QCOMPARE(r.keyName(r.cellAt(nk)), QString("Odd"));
        // Positions whose fields lie outside the image give an empty name.
        QCOMPARE(r.keyName(r.imageSize() - 0x4E), QString(""));
        QCOMPARE(r.keyName(r.imageSize()), QString(""));
    }

    // --- valueName ----------------------------------------------------------

    void valueName_data()
    {
        QTest::addColumn<std::int32_t>("cellSize");
        QTest::addColumn<std::uint16_t>("flags");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<int>("cutAfter");  // -1: whole image; else bytes of the name left
        QTest::addColumn<QString>("expected");

        const QByteArray abc = "abc";
        const QByteArray abc16 = HiveWriter::utf16("abc");
        // A size of magnitude 24, of either sign, gives "(Default)" whatever the flags or name.
        QTest::newRow("-24: default, flags 1, named") << -24 << std::uint16_t(1) << abc << -1 << -1
                                                      << QString("(Default)");
        QTest::newRow("+24: default, flags 1") << 24 << std::uint16_t(1) << abc << -1 << -1
                                               << QString("(Default)");
        QTest::newRow("-24: default, flags 0, UTF-16 name")
            << -24 << std::uint16_t(0) << abc16 << -1 << -1 << QString("(Default)");
        QTest::newRow("-24: default, nameLength 0") << -24 << std::uint16_t(1) << QByteArray() << -1 << -1
                                                    << QString("(Default)");
        // With the 8-bit flag set, any magnitude below 24 (16, 23 or 0 here) gives "error".
        QTest::newRow("-16, flags 1: error") << -16 << std::uint16_t(1) << abc << -1 << -1 << QString("error");
        QTest::newRow("+16, flags 1: error") << 16 << std::uint16_t(1) << abc << -1 << -1 << QString("error");
        QTest::newRow("-23, flags 1: error") << -23 << std::uint16_t(1) << abc << -1 << -1 << QString("error");
        QTest::newRow("0, flags 1: error") << 0 << std::uint16_t(1) << abc << -1 << -1 << QString("error");
        // With flags 0 the name is read as UTF-16, whatever the cell size.
        QTest::newRow("-16, flags 0: UTF-16 name") << -16 << std::uint16_t(0) << abc16 << -1 << -1
                                                   << QString("abc");
        QTest::newRow("0, flags 0: UTF-16 name") << 0 << std::uint16_t(0) << abc16 << -1 << -1
                                                 << QString("abc");
        // From magnitude 25 up, a set flag gives the 8-bit name.
        QTest::newRow("-25, flags 1: 8-bit") << -25 << std::uint16_t(1) << abc << -1 << -1 << QString("abc");
        QTest::newRow("-32, flags 1: 8-bit") << -32 << std::uint16_t(1) << abc << -1 << -1 << QString("abc");
        // A positive size is read through its magnitude like a negative one.
        QTest::newRow("+32 (free), flags 1") << 32 << std::uint16_t(1) << abc << -1 << -1 << QString("abc");
        QTest::newRow("-32, flags 0x8000: 8-bit") << -32 << std::uint16_t(0x8000) << abc << -1 << -1
                                                  << QString("abc");
        QTest::newRow("-32, flags 0: UTF-16") << -32 << std::uint16_t(0) << abc16 << -1 << -1
                                              << QString("abc");
        QTest::newRow("UTF-16, nameLength 5: 2 units") << -32 << std::uint16_t(0) << abc16 << 5 << -1
                                                       << QString("ab");
        // The magnitude of the most negative size cannot be taken in 32 bits.
        QTest::newRow("INT_MIN, flags 1: 8-bit")
            << std::numeric_limits<std::int32_t>::min() << std::uint16_t(1) << abc << -1 << -1 << QString("abc");
        // The largest positive size has a magnitude of its own, taken like any other above 24.
        QTest::newRow("INT_MAX, flags 1: 8-bit")
            << std::numeric_limits<std::int32_t>::max() << std::uint16_t(1) << abc << -1 << -1 << QString("abc");
        // In an 8-bit value name a NUL byte is kept as a character.
        QTest::newRow("8-bit with NUL kept")
            << -32 << std::uint16_t(1) << QByteArray("a\0b", 3) << -1 << -1 << QString("a") + QChar(0) + "b";
        QTest::newRow("8-bit as UTF-8") << -32 << std::uint16_t(1) << QByteArray("\xE2\x82\xAC") << -1 << -1
                                        << QString::fromUtf8("€");
        // Two bytes of the name remain in the image, so the name stops after them.
        QTest::newRow("8-bit cut at image end") << -32 << std::uint16_t(1) << QByteArray("abcdef") << 0xFFFF
                                                << 2 << QString("ab");
        // Three bytes remain: one whole UTF-16 unit.
        QTest::newRow("UTF-16 cut at image end") << -32 << std::uint16_t(0) << abc16 << 0xFFFF << 3
                                                 << QString("a");
    }

    void valueName()
    {
        QFETCH(std::int32_t, cellSize);
        QFETCH(std::uint16_t, flags);
        QFETCH(QByteArray, name);
        QFETCH(int, nameLength);
        QFETCH(int, cutAfter);
        QFETCH(QString, expected);

        HiveWriter w;
        HiveWriter::Key root;
        root.name = "ROOT";
        w.setRoot(w.addKey(root));
        HiveWriter::Value value;
        value.name = name;
        value.flags = flags;
        value.nameLengthOverride = nameLength;
        const QByteArray record = HiveWriter::vkRecord(value);
        // The room is 4 + record size rounded up to a multiple of 8: with a 0x14-byte fixed part
        // and "abc", 4 + 0x17 = 0x1B becomes 0x20.
        const std::uint32_t vk = w.addRawCell(cellSize, record, std::uint32_t(4 + record.size() + 7) & ~7u);
        QByteArray bytes = w.image();
        if (cutAfter >= 0)
            bytes.truncate(int(0x1000 + vk + 0x18 + std::uint32_t(cutAfter)));

        HiveReader r;
        QVERIFY(r.open(save(bytes).toUtf8().constData()));
        QCOMPARE(r.valueName(r.cellAt(vk)), expected);
    }

    // --- byteToHex ----------------------------------------------------------

    void byteToHex_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("expected");
        // Always two lowercase digits, with a leading zero below 0x10.
        QTest::newRow("0x00") << 0x00 << QString("00");
        QTest::newRow("0x0A") << 0x0A << QString("0a");
        QTest::newRow("0x10") << 0x10 << QString("10");
        QTest::newRow("0x7F") << 0x7F << QString("7f");
        // Where char is signed, 0x80 and above arrive as negative values; these rows require the
        // unsigned byte value all the same.
        QTest::newRow("0x80") << 0x80 << QString("80");
        QTest::newRow("0x9C") << 0x9C << QString("9c");
        QTest::newRow("0xA5") << 0xA5 << QString("a5");
        QTest::newRow("0xFF") << 0xFF << QString("ff");
    }

    void byteToHex()
    {
        QFETCH(int, byte);
        QFETCH(QString, expected);
        const std::string hex = HiveReader::byteToHex(static_cast<char>(byte));
        QCOMPARE(QString::fromStdString(hex), expected);
    }

    // Every byte: two lowercase digits that read back as the byte.
    void byteToHexAllBytes()
    {
        for (int b = 0; b < 256; ++b) {
            const std::string hex = HiveReader::byteToHex(static_cast<char>(b));
            QCOMPARE(int(hex.size()), 2);
            // The reference is Qt's own formatting: base 16, width 2, zero fill and lowercase
            // letters.
            QCOMPARE(QString::fromStdString(hex), QString("%1").arg(b, 2, 16, QChar('0')));
        }
    }

    // --- accessors ----------------------------------------------------------

    void accessors()
    {
        HiveWriter w;
        HiveWriter::Key root;
        root.name = "ROOT";
        // A 0x30-byte filler cell first, so the root offset differs from the 0x20 of the plain
        // image.
        w.addCell(QByteArray(0x30, 'x'));  // the root is not the first cell
        const std::uint32_t rootOffset = w.addKey(root);
        w.setRoot(rootOffset);
        // Written as given; the reader must return it without checking it against the file.
        w.setHiveBinsDataSize(0x12345);
        const QByteArray bytes = w.image();

        HiveReader r;
        // A new reader must already be in the empty state.
        verifyHoldsNothing(r);
        QVERIFY(r.open(save(bytes).toUtf8().constData()));
        QCOMPARE(r.embeddedNamePos(), HiveReader::ImagePos(0x30));
        QCOMPARE(r.rootCellOffset(), rootOffset);
        QCOMPARE(r.hiveBinsDataSize(), 0x12345u);
        // Offset 0 maps to 0x1000, the first byte after the base block.
        QCOMPARE(r.cellAt(0), HiveReader::ImagePos(0x1000));
        QCOMPARE(r.cellAt(rootOffset), HiveReader::ImagePos(0x1000 + rootOffset));
        // cellAt only computes the position; it does not check it.
        QCOMPARE(r.cellAt(0xFFFFFFFF), HiveReader::ImagePos(0x1000) + 0xFFFFFFFFu);
        QCOMPARE(r.imageSize(), std::uint64_t(bytes.size()));
        // The image holds exactly the file's bytes.
        QCOMPARE(QByteArray(r.image(), bytes.size()), bytes);
        QCOMPARE(r.keyName(r.cellAt(r.rootCellOffset())), QString("ROOT"));
        QVERIFY(r.close());
        // close returns the reader to the same state as a new one.
        verifyHoldsNothing(r);
    }
};

// Generates a main that runs the tests without a GUI application. The moc include that follows is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(HiveFileTest)
#include "tst_hivefile.moc"
