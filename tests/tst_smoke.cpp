/*
 * Writes a root key holding one four-byte value to a temporary file, reopens it with the reader,
 * and checks the root's name, its single row, and that row's type and decimal data text.
 */
#include "hivereader.h"
#include "hivewriter.h"

#include <QTemporaryDir>
#include <QtTest>

class SmokeTest : public QObject
{
    Q_OBJECT
private slots:
    void parsesOneKey()
    {
        HiveWriter w;
        HiveWriter::Key root;
        root.name = "ROOT";
        root.flags = 0x2C;
        // Type 4 with the little-endian bytes 01 00 00 00 reads back as REG_DWORD with the text 1.
        const auto v = w.addValueWithData("v", 4, QByteArray("\x01\x00\x00\x00", 4));
        root.valueListOffset = w.addValueList({v});
        root.valueCount = 1;
        w.setRoot(w.addKey(root));
        QTemporaryDir dir;
        const QString path = dir.filePath("h");
        QVERIFY(w.save(path));
        HiveReader r;
        QVERIFY(r.open(path.toUtf8().constData()));
        r.parse();
        QVERIFY(r.rootNode);
        QCOMPARE(r.rootNode->name, QString("ROOT"));
        QCOMPARE(int(r.rootNode->values.size()), 1);
        QCOMPARE(r.rootNode->values[0]->type, QString("REG_DWORD"));
        QCOMPARE(r.rootNode->values[0]->data, QString("1"));
    }
};

QTEST_GUILESS_MAIN(SmokeTest)
#include "tst_smoke.moc"
