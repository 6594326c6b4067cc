#include "hivereader.h"
#include "hivewriter.h"

#include <QTemporaryDir>
#include <QtTest>
#include <ctime>
#include <functional>

// The key tree of normal mode on well-formed lists: which lists are followed,
// the order of the nodes, and what each node carries.
namespace {

using Build = std::function<void(HiveWriter &)>;

constexpr std::uint32_t noList = 0xFFFFFFFF;
constexpr std::uint32_t subkeyListOffsetPos = 0x20;

std::uint32_t key(HiveWriter &w, const QByteArray &name, std::uint32_t subkeyListOffset = noList)
{
    HiveWriter::Key k;
    k.name = name;
    k.subkeyListOffset = subkeyListOffset;
    return w.addKey(k);
}

// The root is written last, once the cells it names exist.
void writeRoot(HiveWriter &w, std::uint32_t subkeyListOffset)
{
    HiveWriter::Key k;
    k.name = "ROOT";
    k.flags = 0x2C;
    k.subkeyListOffset = subkeyListOffset;
    w.setRoot(w.addKey(k));
}

// A three-entry list of keys Z, A and M, named out of alphabetical order.
void threeKeys(HiveWriter &w, const char *signature)
{
    const std::uint32_t z = key(w, "Z"), a = key(w, "A"), m = key(w, "M");
    const std::uint32_t list = w.addSubkeyList(signature, {z, a, m});
    // The hash half of "lf" and "lh" entries is a hint the walk never reads.
    if (signature[1] == 'f' || signature[1] == 'h') {
        for (std::uint32_t i = 0; i < 3; ++i)
            w.put32(list, 0x0C + i * 8, 0xDEADBEEF + i);
    }
    writeRoot(w, list);
}

// Every key's path from the root, in the order of a pre-order walk, while
// checking that each node's parent is the node that holds it.
QStringList paths(PREGTREENODE rootNode, bool *parentsHold)
{
    QStringList out;
    *parentsHold = rootNode->parent == nullptr && !rootNode->deleted;
    std::vector<std::pair<PREGTREENODE, QString>> pending{{rootNode, rootNode->name}};
    while (!pending.empty()) {
        const auto [node, path] = pending.back();
        pending.pop_back();
        out << path;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            *parentsHold = *parentsHold && (*it)->parent == node && !(*it)->deleted;
            pending.push_back({*it, path + '/' + (*it)->name});
        }
    }
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Build)

class TreeWalkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void walkOrder_data();
    void walkOrder();
    void nodesCarryTheirOwnKey();
    void parseWithoutOpenFile();

private:
    QString save(const HiveWriter &w);
    QTemporaryDir dir;
    int saved = 0;
};

void TreeWalkTest::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("TZ", "UTC");
    tzset();
}

QString TreeWalkTest::save(const HiveWriter &w)
{
    const QString path = dir.filePath(QString::number(saved++));
    if (!w.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TreeWalkTest::walkOrder_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QStringList>("expected");

    const QStringList rootOnly = {"ROOT"};
    const QStringList zam = {"ROOT", "ROOT/Z", "ROOT/A", "ROOT/M"};

    QTest::newRow("root without subkey list") << Build([](HiveWriter &w) { writeRoot(w, noList); }) << rootOnly;
    QTest::newRow("lf, children in list order") << Build([](HiveWriter &w) { threeKeys(w, "lf"); }) << zam;
    QTest::newRow("lh, children in list order") << Build([](HiveWriter &w) { threeKeys(w, "lh"); }) << zam;
    QTest::newRow("li, children in list order") << Build([](HiveWriter &w) { threeKeys(w, "li"); }) << zam;

    QTest::newRow("nested keys in pre-order") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A", w.addSubkeyList("lf", {key(w, "C")}));
        writeRoot(w, w.addSubkeyList("lf", {a, key(w, "B")}));
    }) << QStringList{"ROOT", "ROOT/A", "ROOT/A/C", "ROOT/B"};
    QTest::newRow("mixed kinds, three levels") << Build([](HiveWriter &w) {
        const std::uint32_t c = key(w, "C", w.addSubkeyList("lh", {key(w, "D"), key(w, "E")}));
        const std::uint32_t a = key(w, "A", w.addSubkeyList("li", {c}));
        const std::uint32_t b = key(w, "B", w.addSubkeyList("lf", {key(w, "F")}));
        writeRoot(w, w.addSubkeyList("lh", {a, b}));
    }) << QStringList{"ROOT", "ROOT/A", "ROOT/A/C", "ROOT/A/C/D", "ROOT/A/C/E", "ROOT/B", "ROOT/B/F"};

    // A count of 0 gives no children even though entries follow it.
    for (const char *signature : {"lf", "lh", "li", "ri"}) {
        QTest::addRow("%s with count 0", signature) << Build([signature](HiveWriter &w) {
            const std::uint32_t inner = w.addSubkeyList("lf", {key(w, "A")});
            const std::uint32_t target = signature[0] == 'r' ? inner : key(w, "B");
            writeRoot(w, w.addCell(HiveWriter::subkeyListRecord(signature, {target}, 0)));
        }) << rootOnly;
    }
    // Signatures are compared byte by byte in file order and case counts.
    for (const char *signature : {"LF", "Lh", "hl", "fl", "il", "ir", "nk", "vk", "lz"}) {
        QTest::addRow("signature \"%s\"", signature) << Build([signature](HiveWriter &w) {
            writeRoot(w, w.addCell(HiveWriter::subkeyListRecord(signature, {key(w, "A")})));
        }) << rootOnly;
    }

    // "ri" names further lists, whose keys are taken list after list.
    QTest::newRow("ri over lf and li") << Build([](HiveWriter &w) {
        const std::uint32_t first = w.addSubkeyList("lf", {key(w, "A"), key(w, "B")});
        const std::uint32_t second = w.addSubkeyList("li", {key(w, "C")});
        writeRoot(w, w.addSubkeyList("ri", {first, second}));
    }) << QStringList{"ROOT", "ROOT/A", "ROOT/B", "ROOT/C"};
    QTest::newRow("ri over lh and lf, subtrees in pre-order") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A", w.addSubkeyList("li", {key(w, "X")}));
        const std::uint32_t first = w.addSubkeyList("lh", {a});
        const std::uint32_t second = w.addSubkeyList("lf", {key(w, "B"), key(w, "C")});
        writeRoot(w, w.addSubkeyList("ri", {first, second}));
    }) << QStringList{"ROOT", "ROOT/A", "ROOT/A/X", "ROOT/B", "ROOT/C"};
    QTest::newRow("ri inside ri not followed") << Build([](HiveWriter &w) {
        const std::uint32_t inner = w.addSubkeyList("ri", {w.addSubkeyList("lf", {key(w, "X")})});
        const std::uint32_t before = w.addSubkeyList("lf", {key(w, "A")});
        const std::uint32_t after = w.addSubkeyList("li", {key(w, "B")});
        writeRoot(w, w.addSubkeyList("ri", {before, inner, after}));
    }) << QStringList{"ROOT", "ROOT/A", "ROOT/B"};
    // Only key records named by lf, lh or li lists become nodes: an "ri" entry
    // that names a key record, or a list of another kind, gives nothing.
    QTest::newRow("ri entries naming a key and a bad list") << Build([](HiveWriter &w) {
        const std::uint32_t direct = key(w, "K");
        const std::uint32_t bad = w.addCell(HiveWriter::subkeyListRecord("xx", {key(w, "Y")}));
        const std::uint32_t empty = w.addCell(HiveWriter::subkeyListRecord("lf", {key(w, "Z")}, 0));
        const std::uint32_t good = w.addSubkeyList("lf", {key(w, "A")});
        writeRoot(w, w.addSubkeyList("ri", {direct, bad, empty, good}));
    }) << QStringList{"ROOT", "ROOT/A"};
    QTest::newRow("ri below the root") << Build([](HiveWriter &w) {
        const std::uint32_t first = w.addSubkeyList("li", {key(w, "C"), key(w, "D")});
        const std::uint32_t second = w.addSubkeyList("lh", {key(w, "E")});
        const std::uint32_t a = key(w, "A", w.addSubkeyList("ri", {first, second}));
        writeRoot(w, w.addSubkeyList("lf", {a, key(w, "B")}));
    }) << QStringList{"ROOT", "ROOT/A", "ROOT/A/C", "ROOT/A/D", "ROOT/A/E", "ROOT/B"};
}

void TreeWalkTest::walkOrder()
{
    QFETCH(Build, build);
    QFETCH(QStringList, expected);
    HiveWriter w;
    build(w);
    HiveReader reader;
    QVERIFY(reader.open(QFile::encodeName(save(w)).constData()));
    reader.parse();
    QVERIFY(reader.rootNode);
    bool parentsHold = false;
    QCOMPARE(paths(reader.rootNode, &parentsHold), expected);
    QVERIFY(parentsHold);
}

// Each node takes its name, time text and rows from its own key record.
void TreeWalkTest::nodesCarryTheirOwnKey()
{
    HiveWriter w;
    HiveWriter::Key a;  // UTF-16 name, no value list, a time with a text
    a.name = HiveWriter::utf16(QStringLiteral("Ä-key"));
    a.flags = 0;
    a.lastWriteTime = HiveWriter::fileTime(2010, 3, 10, 8, 5, 9);
    a.valueCount = 7;
    const std::uint32_t keyA = w.addKey(a);

    HiveWriter::Key b;  // a value list, but a count of 0
    b.name = "B";
    b.valueListOffset = w.addValueList({w.addValueWithData("ignored", 4, QByteArray(4, '\0'))});
    const std::uint32_t keyB = w.addKey(b);

    HiveWriter::Key r;
    r.name = "ROOT";
    r.flags = 0x2C;
    r.lastWriteTime = HiveWriter::fileTime(2020, 1, 12, 3, 4, 5);
    r.valueListOffset = w.addValueList({w.addValueWithData("one", 4, QByteArray("\x01\0\0\0", 4)),
                                        w.addValueWithData("two", 3, QByteArray("\xab", 1))});
    r.valueCount = 2;
    r.subkeyListOffset = w.addSubkeyList("lf", {keyA, keyB});
    w.setRoot(w.addKey(r));

    HiveReader reader;
    QVERIFY(reader.open(QFile::encodeName(save(w)).constData()));
    reader.parse();
    const PREGTREENODE rootNode = reader.rootNode;
    QVERIFY(rootNode);
    QCOMPARE(rootNode->name, QString("ROOT"));
    QCOMPARE(rootNode->time, QString("Sun Jan 12 03:04:05 2020\n"));
    QCOMPARE(int(rootNode->values.size()), 2);
    QCOMPARE(rootNode->values[0]->name, QString("one"));
    QCOMPARE(rootNode->values[0]->data, QString("1"));
    QCOMPARE(rootNode->values[1]->name, QString("two"));
    QCOMPARE(rootNode->values[1]->data, QString("ab "));
    QCOMPARE(int(rootNode->children.size()), 2);

    const PREGTREENODE nodeA = rootNode->children[0];
    QCOMPARE(nodeA->name, QStringLiteral("Ä-key"));
    QCOMPARE(nodeA->time, QString("Wed Mar 10 08:05:09 2010\n"));
    QCOMPARE(int(nodeA->values.size()), 1);
    QCOMPARE(nodeA->values[0]->name, QString("(Default)"));
    QCOMPARE(nodeA->values[0]->type, QString("REG_SZ"));
    QCOMPARE(nodeA->values[0]->data, QString("(value not set)"));
    QVERIFY(nodeA->children.empty());

    const PREGTREENODE nodeB = rootNode->children[1];
    QCOMPARE(nodeB->name, QString("B"));
    QCOMPARE(nodeB->time, QString(""));  // FILETIME 0 gives no text
    QVERIFY(nodeB->values.empty());
    QVERIFY(nodeB->children.empty());
}

// parse builds only while the file is open, and otherwise leaves rootNode as
// it was: null before any tree, the earlier tree after close.
void TreeWalkTest::parseWithoutOpenFile()
{
    HiveReader never;
    never.parse();
    QCOMPARE(never.rootNode, PREGTREENODE(nullptr));

    HiveReader refused;
    QVERIFY(!refused.open(QFile::encodeName(dir.filePath("absent")).constData()));
    refused.parse();
    QCOMPARE(refused.rootNode, PREGTREENODE(nullptr));

    HiveWriter w;
    writeRoot(w, w.addSubkeyList("lf", {key(w, "A")}));
    HiveReader closed;
    QVERIFY(closed.open(QFile::encodeName(save(w)).constData()));
    closed.parse();
    const PREGTREENODE built = closed.rootNode;
    QVERIFY(built);
    QVERIFY(closed.close());
    closed.parse();
    QCOMPARE(closed.rootNode, built);
    bool parentsHold = false;
    QCOMPARE(paths(closed.rootNode, &parentsHold), (QStringList{"ROOT", "ROOT/A"}));
}

QTEST_GUILESS_MAIN(TreeWalkTest)
#include "tst_treewalk.moc"
