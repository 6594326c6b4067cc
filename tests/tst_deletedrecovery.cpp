#include "hivereader.h"
#include "stdoutcapture.h"
#include "hivewriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>

// Deleted mode on hives where something real was deleted: a hive that hivex
// filled and then pruned, and the shared hives written by Windows and tools.

namespace {


// One row as one line of text, NUL characters made visible.
QString rowText(const REGVALUENODE *row)
{
    QString text = row->type + '|' + row->name + '|' + row->dir + '|' + row->data + '|' + row->time;
    return text.replace(QChar(0), QLatin1String("\\0")).replace('\n', QLatin1String("\\n"));
}

QStringList rowTexts(const HiveReader &reader)
{
    QStringList rows;
    for (const REGVALUENODE *row : reader.rootNode->values)
        rows << rowText(row);
    return rows;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A root key that owns a security record: hivex copies the parent's
// security record into every key it adds and refuses a parent without one.
QByteArray baseHive()
{
    HiveWriter w;
    HiveWriter::Key root;
    root.name = "ROOT";
    root.flags = 0x002C;
    root.parentOffset = 0xFFFFFFFF;
    root.lastWriteTime = HiveWriter::fileTime(2020, 1, 1, 0, 0, 0);
    const std::uint32_t rootCell = w.addKey(root);
    w.setRoot(rootCell);

    const QByteArray descriptor("\x01\x00\x04\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    QByteArray sk("sk\0\0", 4);
    sk.append(QByteArray(16, '\0'));
    sk.append(descriptor);
    const std::uint32_t skCell = w.addCell(sk);
    w.put32(skCell, 0x08, skCell);  // the list of security records: this one alone
    w.put32(skCell, 0x0C, skCell);
    w.put32(skCell, 0x10, 1);       // reference count
    w.put32(skCell, 0x14, std::uint32_t(descriptor.size()));
    w.put32(rootCell, 0x30, skCell);

    w.setFileName("recovery.hiv");
    w.setFillTail(true);
    return w.image();
}

QString sharedHives()
{
    return QStringLiteral(KORVELLE_SHARED_HIVES);
}

}  // namespace

class DeletedRecoveryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }

    // hivexdelete.py adds keys and values, deletes some, and lists the free
    // cells that begin with a key or value record; deleted mode must find
    // exactly those, less the keys whose time gives no text.
    void hivexDeletions()
    {
        QTemporaryDir dir;
        const QString base = dir.filePath("base.hiv");
        const QString out = dir.filePath("recovered.hiv");
        {
            QFile file(base);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray image = baseHive();
            QCOMPARE(file.write(image), qint64(image.size()));
        }
        const QString script = QFINDTESTDATA("hivexdelete.py");
        QVERIFY(!script.isEmpty());
        QProcess python;
        python.start(QStringLiteral(KORVELLE_PYTHON), {script, base, out});
        if (!python.waitForStarted())
            QSKIP("no " KORVELLE_PYTHON);
        QVERIFY(python.waitForFinished(120000));
        if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 77)
            QSKIP("python3-hivex is not installed");
        QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
                 python.readAllStandardError().constData());

        // What hivex left in free cells. It updates a key's record in place
        // when the key gains subkeys or values, so no kept key leaves an old
        // copy; but it frees every value record of a key whose values it
        // sets again, so Vendor's value Keep, still in the tree, also lies
        // in a free cell.
        QStringList freeRecords = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
        freeRecords.removeAll(QString());
        QCOMPARE(sorted(freeRecords),
                 sorted({"nk Old", "nk Child", "nk Ancient", "nk Future", "nk Temp", QString::fromUtf8("nk Ключ"),
                         "vk Keep", "vk Gone", "vk GoneDword", "vk GoneBin", "vk GoneQword", "vk ov", "vk cv"}));

        HiveReader reader;
        QVERIFY(reader.open(QFile::encodeName(out).constData()));
        const QByteArray lines = captureStdout([&reader] { reader.parseDeleted(); });
        QVERIFY(reader.rootNode);
        QCOMPARE(reader.rootNode->name, "deleted-recovery.hiv" + QString(20, QChar(0)));

        QStringList keyNames;
        QStringList valueNames;
        QByteArray expectedLines;
        for (const REGVALUENODE *row : reader.rootNode->values) {
            QCOMPARE(row->owner, reader.rootNode);
            if (row->type == "NK") {
                keyNames << "nk " + row->name;
                expectedLines += printedLine(row->dir);
            } else {
                valueNames << "vk " + row->name;
            }
        }
        QStringList expectedKeys = freeRecords.filter(QRegularExpression("^nk "));
        expectedKeys.removeAll("nk Ancient");  // last-write time 0
        expectedKeys.removeAll("nk Future");   // last-write time in 2040
        QCOMPARE(sorted(keyNames), sorted(expectedKeys));
        QCOMPARE(sorted(valueNames), sorted(freeRecords.filter(QRegularExpression("^vk "))));
        QCOMPARE(lines, expectedLines);

        QCOMPARE(sorted(rowTexts(reader)),
                 sorted({
                     "NK|Old|root/Software||Mon Jun  1 12:00:00 2015\\n",
                     "NK|Child|root/Software/Old||Mon Feb 29 23:59:59 2016\\n",
                     "NK|Temp|root/System||Tue Dec 31 00:00:01 2019\\n",
                     QString::fromUtf8("NK|Ключ|root/System||Sun Jul  4 10:20:30 2021\\n"),
                     "VK-REG_SZ|Keep||stay\\0|",
                     "VK-REG_SZ|Gone||bye-bye\\0|",
                     "VK-REG_DWORD|GoneDword||7|",
                     "VK-REG_BINARY|GoneBin||00 01 ab cd ef 10 |",
                     "VK-REG_QWORD|GoneQword||72623859790382856|",
                     "VK-REG_DWORD|ov||42|",
                     "VK-REG_SZ|cv||child value\\0|",
                 }));

        // The keys that were not deleted are still in the tree, Vendor with
        // its one value.
        HiveReader tree;
        QVERIFY(tree.open(QFile::encodeName(out).constData()));
        tree.parse();
        QVERIFY(tree.rootNode);
        QStringList keys;
        for (const REGTREENODE *child : tree.rootNode->children) {
            keys << child->name;
            for (const REGTREENODE *grandchild : child->children)
                keys << child->name + '/' + grandchild->name;
        }
        QCOMPARE(sorted(keys), sorted({"Software", "Software/Vendor", "System"}));
    }

    void sharedHive_data()
    {
        QTest::addColumn<QString>("path");
        const QDir dir(sharedHives());
        if (!dir.exists())
            QSKIP("the shared hives are not here");
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            if (name != "README.md")
                QTest::newRow(qPrintable(name)) << dir.filePath(name);
        }
    }

    // Every shared hive scans to completion; every row is well-formed and
    // every key row has written its line.
    void sharedHive()
    {
        QFETCH(QString, path);

        HiveReader reader;
        const bool opened = reader.open(QFile::encodeName(path).constData());
        QElapsedTimer timer;
        timer.start();
        const QByteArray lines = captureStdout([&reader] { reader.parseDeleted(); });
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        if (!opened) {
            QVERIFY(!reader.rootNode);
            return;
        }
        QVERIFY(reader.rootNode);
        QVERIFY(reader.rootNode->deleted);
        QVERIFY(reader.rootNode->name.startsWith("deleted-"));
        QByteArray expectedLines;
        for (const REGVALUENODE *row : reader.rootNode->values) {
            QCOMPARE(row->owner, reader.rootNode);
            if (row->type == "NK") {
                QVERIFY2(row->dir == "root" || row->dir.startsWith("root/"), qPrintable(rowText(row)));
                QVERIFY2(row->time.size() == 25 && row->time.endsWith('\n'), qPrintable(rowText(row)));
                QVERIFY(!row->data.isNull() && row->data.isEmpty());
                expectedLines += printedLine(row->dir);
            } else {
                QVERIFY2(row->type.startsWith("VK-"), qPrintable(rowText(row)));
                QVERIFY(row->dir.isNull());
                QVERIFY(row->time.isNull());
                QCOMPARE(row->data.isNull(), row->type == "VK-invalid");
            }
        }
        QCOMPARE(lines, expectedLines);
    }

    void sharedHiveRows_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("rows");
        if (!QDir(sharedHives()).exists())
            QSKIP("the shared hives are not here");

        // Two free cells begin with a key: "New Key #1" below 1/2/3/4, and
        // 3 below 1/2; its cell runs on over the records of 4 and 5, which
        // lie further inside it but not at the steps of the walk.
        QTest::newRow("yarp_DeletedTreeHive") << "yarp_DeletedTreeHive"
                                              << QStringList{"NK|New Key #1|root/1/2/3/4||Mon Mar 20 21:21:30 2017\\n",
                                                             "NK|3|root/1/2||Mon Mar 20 21:21:35 2017\\n"};
        // The free cell of C also holds D at C's step; the value records
        // behind them are not at a step, and the free cell that holds C2
        // and D's value begins with data.
        QTest::newRow("yarp_SqliteHive") << "yarp_SqliteHive"
                                         << QStringList{"NK|B1|root/A1||Tue Sep  5 22:39:46 2017\\n",
                                                        "NK|C|root/A1/B1||Tue Sep  5 22:39:46 2017\\n",
                                                        "NK|D|root/A1/B1/C||Tue Sep  5 22:36:13 2017\\n",
                                                        "VK-REG_SZ|B1||BBB1\\0|",
                                                        "VK-REG_SZ|B2_||BBB2_\\0|",
                                                        QString::fromUtf8("VK-REG_SZ|Новый параметр #1||\\0|")};
        // Three deleted aliases below Names; the value records keep the
        // alias's number as their type, above 11, and one of them lies in
        // the cell of Power Users at its step.
        const QString names = "root/SAM/Domains/Builtin/Aliases/Names";
        QTest::newRow("SAM_regipy") << "SAM_regipy"
                                    << QStringList{"VK-invalid|(Default)|||",
                                                   "NK|Power Users|" + names + "||Wed Sep 24 06:29:56 2014\\n",
                                                   "VK-invalid|(Default)|||",
                                                   "VK-invalid|(Default)|||",
                                                   "NK|Network Configuration Operators|" + names +
                                                       "||Wed Sep 24 06:29:56 2014\\n",
                                                   "VK-invalid|(Default)|||",
                                                   "NK|Cryptographic Operators|" + names +
                                                       "||Wed Sep 24 06:29:56 2014\\n"};
        // v2 lies inside a free cell that begins with data, so v alone.
        QTest::newRow("yarp_DeletedDataHive") << "yarp_DeletedDataHive" << QStringList{"VK-REG_SZ|v||123456\\0|"};
    }

    // Rows checked by hand against the bytes of the file.
    void sharedHiveRows()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, rows);

        HiveReader reader;
        QVERIFY(reader.open(QFile::encodeName(QDir(sharedHives()).filePath(file)).constData()));
        captureStdout([&reader] { reader.parseDeleted(); });
        QVERIFY(reader.rootNode);
        QCOMPARE(rowTexts(reader), rows);
    }
};

QTEST_GUILESS_MAIN(DeletedRecoveryTest)
#include "tst_deletedrecovery.moc"
