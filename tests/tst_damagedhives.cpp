#include "hivereader.h"
#include "hivewriter.h"
#include "hostilehives.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <tuple>

// Damaged and crafted hives: whatever the offsets, counts and lists say, the
// reader reads nothing outside the image, and open rejects the file or parse
// ends in bounded time, with every key under each list that names it except
// where that would close a cycle, no more than 512 levels deep, and no more
// keys than the key budget allows. Run under the sanitizer build too.
namespace {

using Build = std::function<void(HiveWriter &)>;

constexpr std::uint32_t noList = 0xFFFFFFFF;
constexpr std::uint32_t farPastTheEnd = 0x7FFFFFF0;
constexpr std::uint32_t nearTheWrap = 0xFFFFFFF0;
constexpr std::uint32_t page = 0x1000;
constexpr int maxDepth = 512;
// Far above what a correct reader needs, even in the sanitizer build on a
// loaded machine; a walk that multiplies shared subtrees would take years.
constexpr qint64 generousMs = 30000;

std::uint32_t key(HiveWriter &w, const QByteArray &name, std::uint32_t subkeyListOffset = noList)
{
    HiveWriter::Key k;
    k.name = name;
    k.subkeyListOffset = subkeyListOffset;
    return w.addKey(k);
}

std::uint32_t keyWithValues(HiveWriter &w, const QByteArray &name, std::uint32_t valueListOffset,
                            std::uint32_t valueCount)
{
    HiveWriter::Key k;
    k.name = name;
    k.valueListOffset = valueListOffset;
    k.valueCount = valueCount;
    return w.addKey(k);
}

std::uint32_t value(HiveWriter &w, const QByteArray &name)
{
    return w.addValueWithData(name, 4, QByteArray(4, '\x01'));
}

std::uint32_t writeRoot(HiveWriter &w, std::uint32_t subkeyListOffset)
{
    HiveWriter::Key k;
    k.name = "ROOT";
    k.flags = 0x2C;
    k.subkeyListOffset = subkeyListOffset;
    const std::uint32_t cell = w.addKey(k);
    w.setRoot(cell);
    return cell;
}

// A cell of which only the first `kept` bytes (its size field included) lie
// in the file: it is written so that the image ends right there, at the end
// of a 4 KiB page, with no free cell behind it.
std::uint32_t cutCell(HiveWriter &w, const QByteArray &record, int kept)
{
    QByteArray bytes(4, '\0');
    const std::int32_t size = -std::int32_t((4 + record.size() + 7) & ~7);
    std::memcpy(bytes.data(), &size, 4);  // little-endian host
    bytes += record;
    bytes.resize(kept);
    const std::uint32_t end = (w.binsLength() + std::uint32_t(kept) + page - 1) / page * page;
    const std::uint32_t offset = end - std::uint32_t(kept);
    // put16 is the only byte writer; an odd last byte is written twice.
    for (int i = 0; i + 1 < kept; i += 2)
        w.put16(offset, std::uint32_t(i), std::uint16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8));
    if (kept % 2)
        w.put16(offset, std::uint32_t(kept - 2),
                std::uint16_t(std::uint8_t(bytes[kept - 2]) | std::uint8_t(bytes[kept - 1]) << 8));
    w.setFillTail(false);
    return offset;
}

QByteArray nkRecord(const QByteArray &name)
{
    HiveWriter::Key k;
    k.name = name;
    return HiveWriter::nkRecord(k);
}

// Every key in pre-order as its path and its number of rows, e.g. "ROOT/A 1".
// Also checks the parent pointers and measures the depth.
struct Walk
{
    QStringList keys;
    bool parentsHold = true;
    int depth = 0;
};

Walk walk(PREGTREENODE root)
{
    Walk out;
    out.parentsHold = root->parent == nullptr;
    std::vector<std::tuple<PREGTREENODE, QString, int>> pending{{root, root->name, 1}};
    while (!pending.empty()) {
        const auto [node, path, depth] = pending.back();
        pending.pop_back();
        out.keys << path + ' ' + QString::number(node->values.size());
        out.depth = std::max(out.depth, depth);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            out.parentsHold = out.parentsHold && (*it)->parent == node;
            pending.push_back({*it, path + '/' + (*it)->name, depth + 1});
        }
    }
    return out;
}

// Builds `levels` levels of two keys each, whose subkey lists (one shared
// cell per level, or one cell per key) both name both keys of the next
// level; the root names the two keys of level 1. Walked in full, the tree
// would have 2^(levels+1) - 1 nodes.
void lattice(HiveWriter &w, int levels, bool sharedList, const char *kind)
{
    QVector<std::uint32_t> below;
    for (int level = levels; level >= 1; --level) {
        QVector<std::uint32_t> keys;
        std::uint32_t shared = noList;
        if (!below.isEmpty() && sharedList)
            shared = w.addSubkeyList(kind, below);
        for (const char *half : {"a", "b"}) {
            std::uint32_t list = shared;
            if (!below.isEmpty() && !sharedList)
                list = w.addSubkeyList(kind, below);
            keys << key(w, "L" + QByteArray::number(level) + half, list);
        }
        below = keys;
    }
    writeRoot(w, w.addSubkeyList(kind, below));
}

}  // namespace

Q_DECLARE_METATYPE(Build)

class DamagedHivesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offsetsPastTheEnd_data();
    void offsetsPastTheEnd();
    void cyclesAndRepeats_data();
    void cyclesAndRepeats();
    void deepChain_data();
    void deepChain();
    void sharedSubtrees_data();
    void sharedSubtrees();
    void keysBeforeALatticeStayWhole();
    void damagedKeysLeaveOrdinaryKeysWhole();
    void namesStayWholeWhenTheTextBudgetIsSpent_data();
    void namesStayWholeWhenTheTextBudgetIsSpent();
    void writerHiveCutAtEveryLength();
    void realHiveCutAtManyLengths();
    void realHiveWithPagesOverwritten();

private:
    QString save(const QByteArray &image);
    // Opens and parses `image`, checking the time taken; null when open
    // rejects the file.
    std::unique_ptr<HiveReader> load(const QByteArray &image, qint64 *elapsed = nullptr);

    QTemporaryDir dir;
    int saved = 0;
};

void DamagedHivesTest::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString DamagedHivesTest::save(const QByteArray &image)
{
    const QString path = dir.filePath(QString::number(saved++));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

std::unique_ptr<HiveReader> DamagedHivesTest::load(const QByteArray &image, qint64 *elapsed)
{
    const QString path = save(image);
    QElapsedTimer timer;
    timer.start();
    auto reader = std::make_unique<HiveReader>();
    if (!reader->open(QFile::encodeName(path).constData()))
        reader.reset();
    else
        reader->parse();
    if (elapsed)
        *elapsed = timer.elapsed();
    QFile::remove(path);
    return reader;
}

void DamagedHivesTest::offsetsPastTheEnd_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QStringList>("expected");

    const QStringList rootOnly = {"ROOT 1"};
    const QStringList aAndB = {"ROOT 1", "ROOT/A 1", "ROOT/B 1"};

    QTest::newRow("subkey list far past the end") << Build([](HiveWriter &w) {
        writeRoot(w, farPastTheEnd);
    }) << rootOnly;
    QTest::newRow("subkey list near the 32-bit wrap") << Build([](HiveWriter &w) {
        writeRoot(w, nearTheWrap);
    }) << rootOnly;
    QTest::newRow("subkey list count cut by the end") << Build([](HiveWriter &w) {
        const std::uint32_t rootCell = writeRoot(w, noList);
        w.put32(rootCell, 0x20, cutCell(w, HiveWriter::subkeyListRecord("lf", {key(w, "A")}), 4 + 2));
    }) << rootOnly;
    QTest::newRow("subkey list entries run past the end") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A"), b = key(w, "B");
        const std::uint32_t rootCell = writeRoot(w, noList);
        w.put32(rootCell, 0x20, cutCell(w, HiveWriter::subkeyListRecord("lf", {a, b}, 1000), 4 + 4 + 16));
    }) << aAndB;
    QTest::newRow("child key far past the end") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A"), b = key(w, "B");
        writeRoot(w, w.addSubkeyList("lf", {a, farPastTheEnd, nearTheWrap, b}));
    }) << aAndB;
    // The fixed part of a key record is 0x50 bytes, its cell size included.
    QTest::newRow("child key one byte short of its fixed part") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A"), b = key(w, "B");
        const std::uint32_t list = w.addSubkeyList("lh", {a, b, 0});
        writeRoot(w, list);
        w.put32(list, 0x08 + 2 * 8, cutCell(w, nkRecord("C"), 0x4F));
    }) << aAndB;
    QTest::newRow("child key whole, its name cut by the end") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A"), b = key(w, "B");
        const std::uint32_t list = w.addSubkeyList("li", {a, b, 0});
        writeRoot(w, list);
        w.put32(list, 0x08 + 2 * 4, cutCell(w, nkRecord("CDEFGHIJ"), 0x52));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/B 1", "ROOT/CD 1"};
    QTest::newRow("ri naming a list past the end") << Build([](HiveWriter &w) {
        const std::uint32_t lf = w.addSubkeyList("lf", {key(w, "A"), key(w, "B")});
        writeRoot(w, w.addSubkeyList("ri", {farPastTheEnd, lf, nearTheWrap}));
    }) << aAndB;
    QTest::newRow("ri entries run past the end") << Build([](HiveWriter &w) {
        const std::uint32_t lf = w.addSubkeyList("lf", {key(w, "A"), key(w, "B")});
        const std::uint32_t rootCell = writeRoot(w, noList);
        w.put32(rootCell, 0x20, cutCell(w, HiveWriter::subkeyListRecord("ri", {lf}, 1000), 4 + 4 + 4));
    }) << aAndB;

    QTest::newRow("value list far past the end") << Build([](HiveWriter &w) {
        writeRoot(w, w.addSubkeyList("lf", {keyWithValues(w, "A", farPastTheEnd, 3)}));
    }) << QStringList{"ROOT 1", "ROOT/A 0"};
    QTest::newRow("value list entries past the end") << Build([](HiveWriter &w) {
        const std::uint32_t list = w.addValueList({value(w, "x"), farPastTheEnd, nearTheWrap, value(w, "y")});
        writeRoot(w, w.addSubkeyList("lf", {keyWithValues(w, "A", list, 4)}));
    }) << QStringList{"ROOT 1", "ROOT/A 2"};
    QTest::newRow("value list runs past the end") << Build([](HiveWriter &w) {
        const QByteArray entries = HiveWriter::valueListRecord({value(w, "x"), value(w, "y")});
        const std::uint32_t a = keyWithValues(w, "A", noList, 1000);
        writeRoot(w, w.addSubkeyList("lf", {a}));
        w.put32(a, 0x2C, cutCell(w, entries, 4 + 8));
    }) << QStringList{"ROOT 1", "ROOT/A 2"};
    QTest::newRow("value record cut by the end") << Build([](HiveWriter &w) {
        const std::uint32_t list = w.addValueList({value(w, "x"), 0});
        writeRoot(w, w.addSubkeyList("lf", {keyWithValues(w, "A", list, 2)}));
        HiveWriter::Value v;
        v.name = "cut";
        w.put32(list, 0x08, cutCell(w, HiveWriter::vkRecord(v), 0x17));
    }) << QStringList{"ROOT 1", "ROOT/A 1"};
}

void DamagedHivesTest::offsetsPastTheEnd()
{
    QFETCH(Build, build);
    QFETCH(QStringList, expected);
    HiveWriter w;
    build(w);
    const auto reader = load(w.image());
    QVERIFY(reader);
    const Walk result = walk(reader->rootNode);
    QCOMPARE(result.keys, expected);
    QVERIFY(result.parentsHold);
}

void DamagedHivesTest::cyclesAndRepeats_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QStringList>("expected");

    // Records are laid out in order, so a key's cell offset is known before
    // it is written: the list that names it is patched in afterwards.
    QTest::newRow("key lists itself") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A");
        w.put32(a, 0x20, w.addSubkeyList("lf", {a}));
        writeRoot(w, w.addSubkeyList("lf", {a}));
    }) << QStringList{"ROOT 1", "ROOT/A 1"};
    QTest::newRow("key lists the root") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A");
        const std::uint32_t rootCell = writeRoot(w, w.addSubkeyList("lf", {a}));
        w.put32(a, 0x20, w.addSubkeyList("li", {rootCell}));
    }) << QStringList{"ROOT 1", "ROOT/A 1"};
    QTest::newRow("cycle three levels up, through ri") << Build([](HiveWriter &w) {
        const std::uint32_t c = key(w, "C");
        const std::uint32_t b = key(w, "B", w.addSubkeyList("lh", {c}));
        const std::uint32_t a = key(w, "A", w.addSubkeyList("lf", {b}));
        w.put32(c, 0x20, w.addSubkeyList("ri", {w.addSubkeyList("li", {a, b, c})}));
        writeRoot(w, w.addSubkeyList("lf", {a}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/A/B 1", "ROOT/A/B/C 1"};
    // Repeats that close no cycle are shown as the lists give them.
    QTest::newRow("list names a key twice") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A"), b = key(w, "B");
        writeRoot(w, w.addSubkeyList("lf", {a, b, a, a}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/B 1", "ROOT/A 1", "ROOT/A 1"};
    QTest::newRow("two lists of an ri name the same key") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A"), b = key(w, "B"), c = key(w, "C");
        writeRoot(w, w.addSubkeyList("ri", {w.addSubkeyList("lf", {a, b}), w.addSubkeyList("li", {b, c})}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/B 1", "ROOT/B 1", "ROOT/C 1"};
    QTest::newRow("ri names the same list twice") << Build([](HiveWriter &w) {
        const std::uint32_t lf = w.addSubkeyList("lf", {key(w, "A")});
        writeRoot(w, w.addSubkeyList("ri", {lf, lf}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/A 1"};
    QTest::newRow("ri names itself") << Build([](HiveWriter &w) {
        const std::uint32_t ri = w.addSubkeyList("ri", {0});
        w.put32(ri, 0x08, ri);
        writeRoot(w, ri);
    }) << QStringList{"ROOT 1"};
    QTest::newRow("ri names itself and a list") << Build([](HiveWriter &w) {
        const std::uint32_t lf = w.addSubkeyList("lf", {key(w, "A")});
        const std::uint32_t ri = w.addSubkeyList("ri", {0, lf, 0});
        w.put32(ri, 0x08, ri);
        w.put32(ri, 0x10, ri);
        writeRoot(w, ri);
    }) << QStringList{"ROOT 1", "ROOT/A 1"};
    // Two keys share one list: each shows the whole subtree.
    QTest::newRow("shared subtree under both keys") << Build([](HiveWriter &w) {
        const std::uint32_t s = key(w, "S", w.addSubkeyList("lf", {key(w, "T")}));
        const std::uint32_t shared = w.addSubkeyList("lf", {s});
        writeRoot(w, w.addSubkeyList("lf", {key(w, "A", shared), key(w, "B", shared)}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/A/S 1", "ROOT/A/S/T 1", "ROOT/B 1", "ROOT/B/S 1",
                      "ROOT/B/S/T 1"};
    // One key record named by the lists of two keys, as in a hive whose list
    // was damaged: it shows under both.
    QTest::newRow("key named by two lists") << Build([](HiveWriter &w) {
        const std::uint32_t s = key(w, "S");
        writeRoot(w, w.addSubkeyList("lh", {key(w, "A", w.addSubkeyList("lh", {s})),
                                            key(w, "B", w.addSubkeyList("li", {s}))}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/A/S 1", "ROOT/B 1", "ROOT/B/S 1"};
    // A cycle is cut where it closes, not where the key first appeared: the
    // root's second entry names A again, which is no cycle there.
    QTest::newRow("cycle below a key named twice") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A");
        const std::uint32_t b = key(w, "B", w.addSubkeyList("lf", {a, key(w, "C")}));
        w.put32(a, 0x20, w.addSubkeyList("lf", {b}));
        writeRoot(w, w.addSubkeyList("lf", {a, a}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/A/B 1", "ROOT/A/B/C 1", "ROOT/A 1", "ROOT/A/B 1",
                      "ROOT/A/B/C 1"};
    QTest::newRow("key below itself, named by a sibling's list") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A");
        const std::uint32_t b = key(w, "B", w.addSubkeyList("lf", {a}));
        w.put32(a, 0x20, w.addSubkeyList("lf", {b}));
        writeRoot(w, w.addSubkeyList("lf", {a, b}));
    }) << QStringList{"ROOT 1", "ROOT/A 1", "ROOT/A/B 1", "ROOT/B 1", "ROOT/B/A 1"};
}

void DamagedHivesTest::cyclesAndRepeats()
{
    QFETCH(Build, build);
    QFETCH(QStringList, expected);
    HiveWriter w;
    build(w);
    qint64 elapsed = 0;
    const auto reader = load(w.image(), &elapsed);
    QVERIFY(reader);
    const Walk result = walk(reader->rootNode);
    QCOMPARE(result.keys, expected);
    QVERIFY(result.parentsHold);
    QVERIFY(elapsed < generousMs);
}

void DamagedHivesTest::deepChain_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("depth");
    QTest::newRow("root alone") << 1 << 1;
    QTest::newRow("511 levels") << 511 << 511;
    QTest::newRow("512 levels, the limit") << 512 << 512;
    QTest::newRow("513 levels") << 513 << 512;
    QTest::newRow("100,000 levels") << 100000 << 512;
}

// A chain of keys, each the only subkey of the one before: the walk goes
// down 512 levels (the root is level 1) and no further.
void DamagedHivesTest::deepChain()
{
    QFETCH(int, length);
    QFETCH(int, depth);
    HiveWriter w;
    std::uint32_t below = noList;
    for (int level = length; level >= 2; --level)
        below = w.addSubkeyList("lf", {key(w, "K" + QByteArray::number(level), below)});
    writeRoot(w, below);

    qint64 elapsed = 0;
    auto reader = load(w.image(), &elapsed);
    QVERIFY(reader);
    const Walk result = walk(reader->rootNode);
    QCOMPARE(result.depth, depth);
    QCOMPARE(result.keys.size(), depth);
    QVERIFY(result.parentsHold);
    PREGTREENODE deepest = reader->rootNode;
    while (!deepest->children.empty())
        deepest = deepest->children.front();
    QCOMPARE(deepest->name, depth == 1 ? QString("ROOT") : QString("K%1").arg(depth));
    reader.reset();  // freeing a deep tree must not recurse either
    QVERIFY2(elapsed < generousMs, qPrintable(QString::number(elapsed)));
}

// What one build may make of keys laid out as the format writes them: three
// for every key record the file could hold, besides the root. Lattices of
// shared lists reach it; a real hive stays far below.
static int keyLimit(const QByteArray &image)
{
    return 1 + 3 * (image.size() / 0x50);
}

void DamagedHivesTest::sharedSubtrees_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<int>("keys");  // -1: as many as the limit allows
    constexpr int limit = -1;

    QTest::newRow("5 levels of 2, a list per key, whole") << Build([](HiveWriter &w) {
        lattice(w, 5, false, "lf");
    }) << 63;
    QTest::newRow("30 levels of 2, a list per key") << Build([](HiveWriter &w) {
        lattice(w, 30, false, "lf");
    }) << limit;
    QTest::newRow("30 levels of 2, a list per level") << Build([](HiveWriter &w) {
        lattice(w, 30, true, "li");
    }) << limit;
    QTest::newRow("400 levels of 2, lh") << Build([](HiveWriter &w) {
        lattice(w, 400, false, "lh");
    }) << limit;
    // Every key of a wide level lists the whole level again.
    QTest::newRow("2000 keys, each listing all of them") << Build([](HiveWriter &w) {
        const std::uint32_t first = w.binsLength();
        const std::uint32_t size = 0x58;  // a key cell with a name of up to 8 bytes
        QVector<std::uint32_t> all;
        for (int i = 0; i < 2000; ++i)
            all << first + std::uint32_t(i) * size;
        const std::uint32_t list = first + 2000 * size;
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(key(w, "W" + QByteArray::number(i), list), all[i]);
        QCOMPARE(w.addSubkeyList("lf", all), list);
        writeRoot(w, list);
    }) << limit;
    // One "ri" names one list 65535 times, and that list names one key 65535
    // times: 4 billion entries if every one were read.
    QTest::newRow("ri naming one list 65535 times") << Build([](HiveWriter &w) {
        const std::uint32_t a = key(w, "A");
        const std::uint32_t lf = w.addSubkeyList("lf", QVector<std::uint32_t>(65535, a));
        writeRoot(w, w.addSubkeyList("ri", QVector<std::uint32_t>(65535, lf)));
    }) << limit;
}

void DamagedHivesTest::sharedSubtrees()
{
    QFETCH(Build, build);
    QFETCH(int, keys);
    HiveWriter w;
    build(w);
    const QByteArray image = w.image();
    qint64 elapsed = 0;
    const auto reader = load(image, &elapsed);
    QVERIFY(reader);
    const Walk result = walk(reader->rootNode);
    QCOMPARE(result.keys.size(), keys < 0 ? keyLimit(image) : keys);
    QVERIFY(result.depth <= maxDepth);
    QVERIFY(result.parentsHold);
    QVERIFY2(elapsed < generousMs, qPrintable(QString::number(elapsed)));
}

// A lattice is cut where the key budget runs out: the keys walked before it
// are whole, and the build ends there.
void DamagedHivesTest::keysBeforeALatticeStayWhole()
{
    HiveWriter w;
    const std::uint32_t a = keyWithValues(w, "A", w.addValueList({value(w, "x"), value(w, "y")}), 2);
    w.put32(a, 0x20, w.addSubkeyList("lf", {key(w, "A1"), key(w, "A2")}));
    lattice(w, 30, false, "lh");
    // The lattice's root became the hive's root; put it under a new one.
    const QByteArray image0 = w.image();
    std::uint32_t latticeCell;
    std::memcpy(&latticeCell, image0.constData() + 0x24, 4);  // little-endian host
    HiveWriter::Key r;
    r.name = "TOP";
    r.flags = 0x2C;
    r.subkeyListOffset = w.addSubkeyList("lf", {a, latticeCell});
    w.setRoot(w.addKey(r));
    const QByteArray image = w.image();

    qint64 elapsed = 0;
    const auto reader = load(image, &elapsed);
    QVERIFY(reader);
    const Walk result = walk(reader->rootNode);
    QCOMPARE(result.keys.mid(0, 4), (QStringList{"TOP 1", "TOP/A 2", "TOP/A/A1 1", "TOP/A/A2 1"}));
    QCOMPARE(result.keys.value(4), QStringLiteral("TOP/ROOT 1"));
    QCOMPARE(result.keys.size(), keyLimit(image));
    QVERIFY2(elapsed < generousMs, qPrintable(QString::number(elapsed)));
}

// Every text of the ordinary keys, the root's subkeys behind "Control".
static QStringList ordinaryKeys(PREGTREENODE root)
{
    QStringList texts;
    for (const PREGTREENODE key : root->children) {
        if (!key->name.startsWith("Ordinary"))
            continue;
        texts << key->name + '|' + key->time + '|' + QString::number(key->children.size());
        for (const REGVALUENODE *row : key->values)
            texts << row->name + '|' + row->type + '|' + row->data;
    }
    return texts;
}

// Keys whose value lists name thousands of foreign places, repeats and
// overlong values, and keys read from foreign bytes, in front of ordinary
// keys: the ordinary keys show exactly what they show without the damaged
// ones, their values whose data cell was freed or lies elsewhere included,
// and the damaged keys show, with their rows cut where their own budgets
// ran out and the names of records laid out in full kept whole.
void DamagedHivesTest::damagedKeysLeaveOrdinaryKeysWhole()
{
    const auto plain = load(hostilehives::damagedKeysBeforeOrdinaryOnes(false));
    QVERIFY(plain);
    qint64 elapsed = 0;
    const auto damaged = load(hostilehives::damagedKeysBeforeOrdinaryOnes(true), &elapsed);
    QVERIFY(damaged);
    QVERIFY2(elapsed < generousMs, qPrintable(QString::number(elapsed)));

    const QStringList expected = ordinaryKeys(plain->rootNode);
    QCOMPARE(expected.size(), 60 * 8);
    for (const QString &row : {"Blob0|REG_BINARY|" + QString("61 ").repeated(200),
                               QString("Service|REG_SZ|BITS0"), QString("Service|REG_SZ|BITS1"),
                               QString(240, 'L') + "59|REG_SZ|"})
        QVERIFY2(expected.contains(row), qPrintable(row));
    // Data that run past their cell are read on, 48 bytes of them.
    const QString overrun = "Overrun2|REG_BINARY|" + QString("43 ").repeated(12);
    const QStringList overruns = expected.filter(overrun);
    QCOMPARE(overruns.size(), 1);
    QCOMPARE(overruns.front().size(), overrun.size() + (48 - 12) * 3);
    QCOMPARE(ordinaryKeys(damaged->rootNode), expected);

    const PREGTREENODE control = damaged->rootNode->children.front();
    QCOMPARE(control->name, QStringLiteral("Control"));
    QCOMPARE(int(control->children.size()), 8 + 4 + 32);
    // The one large value the damaged lists name over and over is decoded
    // once: every row of it holds the same text.
    const QChar *largeData = nullptr;
    int largeRows = 0;
    for (const PREGTREENODE key : control->children) {
        for (const REGVALUENODE *row : key->values) {
            if (row->name != QLatin1String("large"))
                continue;
            QCOMPARE(row->data.size(), 3 * 0xFFFF);
            largeData = largeData ? largeData : row->data.constData();
            QCOMPARE(row->data.constData(), largeData);
            ++largeRows;
        }
    }
    QCOMPARE(largeRows, 8 * 1000);
    // The overlong values' records are laid out in full: their names stay
    // whole after the damaged keys' text budget was spent.
    int overlongRows = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        for (const REGVALUENODE *row : control->children[k]->values)
            overlongRows += row->name.startsWith("overlong");
    }
    QCOMPARE(overlongRows, 8 * 1000);
}

// Value records laid out as the format writes them, whose data cells
// overlap: one data cell of 128 KiB in which every 8th byte starts the size
// field of an allocated 64 KiB cell, or of a free one, as where a dirty hive
// freed the data and kept the records. Their data spend the whole text
// budget of their kind; the key and the value after them still show names
// of 255 characters whole.
void DamagedHivesTest::namesStayWholeWhenTheTextBudgetIsSpent_data()
{
    QTest::addColumn<bool>("freed");
    QTest::newRow("data in allocated cells") << false;
    QTest::newRow("data in free cells") << true;
}

void DamagedHivesTest::namesStayWholeWhenTheTextBudgetIsSpent()
{
    QFETCH(bool, freed);
    HiveWriter w;
    QByteArray cells;
    const QByteArray sizeField = QByteArray::fromHex(freed ? "00000100" : "0000ffff");  // +-0x10000
    for (int i = 0; i < 0x20000 / 8; ++i)
        cells += sizeField + QByteArray(4, '\x5A');
    const std::uint32_t area = w.addCell(cells);
    QVector<std::uint32_t> overlapping;
    for (int i = 0; i < 3000; ++i) {
        HiveWriter::Value v;
        v.name = "v";
        v.dataType = 3;
        v.dataSize = 0xFFF0;
        v.dataOffset = area + 4 + 8 * std::uint32_t(i);
        overlapping << w.addValue(v);
    }
    const QByteArray longName = QByteArray("N").repeated(255);
    HiveWriter::Value late;
    late.name = longName;
    late.dataSize = 10;
    late.dataOffset = w.addCell(HiveWriter::utf16("late") + QByteArray(2, '\0'), !freed);
    overlapping << w.addValue(late);
    HiveWriter::Key k;
    k.name = longName;
    HiveWriter::Key r;
    r.name = "ROOT";
    r.flags = 0x2C;
    r.valueCount = std::uint32_t(overlapping.size());
    r.valueListOffset = w.addValueList(overlapping);
    r.subkeyListOffset = w.addSubkeyList("lf", {w.addKey(k)});
    w.setRoot(w.addKey(r));

    const auto reader = load(w.image());
    QVERIFY(reader);
    const PREGTREENODE root = reader->rootNode;
    QCOMPARE(int(root->values.size()), 3001);
    QCOMPARE(root->values.front()->data.size(), 3 * 0xFFF0);
    QVERIFY(root->values[2999]->data.isEmpty());  // the budget ran out on the way
    QCOMPARE(root->values.back()->name, QString(longName));
    QCOMPARE(int(root->children.size()), 1);
    QCOMPARE(root->children.front()->name, QString(longName));
}

// A writer-made hive with every kind of list and value data, cut at every
// length from 0 to its full size: open decides by the base block and the
// root key's fixed part alone, and every cut that opens parses to a tree no
// larger than the whole one.
void DamagedHivesTest::writerHiveCutAtEveryLength()
{
    HiveWriter w;
    const std::uint32_t d = key(w, "D");
    const std::uint32_t e = keyWithValues(
        w, "E", w.addValueList({w.addValueWithData("sz", 1, HiveWriter::utf16("text")),
                                w.addValueWithData("bin", 3, QByteArray(40, '\x5a')),
                                w.addValueWithData("qw", 11, QByteArray(8, '\x01')),
                                w.addValueWithData("dw", 4, QByteArray(4, '\x02'))}),
        4);
    const std::uint32_t c = key(w, "C", w.addSubkeyList("ri", {w.addSubkeyList("lh", {d}),
                                                               w.addSubkeyList("li", {e})}));
    const std::uint32_t b = key(w, "B", w.addSubkeyList("li", {c}));
    const std::uint32_t a = keyWithValues(w, "A", w.addValueList({w.addValueWithData("m", 7, QByteArray(12, 'm'))}), 1);
    HiveWriter::Key r;
    r.name = "ROOT";
    r.flags = 0x2C;
    r.subkeyListOffset = w.addSubkeyList("lf", {a, b});
    const std::uint32_t rootCell = w.addKey(r);
    w.setRoot(rootCell);
    const std::uint32_t used = w.binsLength();
    const QByteArray image = w.image();

    const auto whole = load(image);
    QVERIFY(whole);
    const Walk full = walk(whole->rootNode);
    QCOMPARE(full.keys, (QStringList{"ROOT 1", "ROOT/A 1", "ROOT/B 1", "ROOT/B/C 1", "ROOT/B/C/D 1",
                                     "ROOT/B/C/E 4"}));

    QElapsedTimer timer;
    timer.start();
    for (int length = 0; length <= image.size(); ++length) {
        const auto reader = load(image.left(length));
        const bool openable = std::uint64_t(length) >= page + rootCell + 0x50;
        QVERIFY2(bool(reader) == openable, qPrintable(QString("length %1").arg(length)));
        if (!reader)
            continue;
        const Walk cut = walk(reader->rootNode);
        QVERIFY2(cut.keys.size() <= full.keys.size() && cut.parentsHold,
                 qPrintable(QString("length %1").arg(length)));
        // Behind the last cell in use lies only free space.
        if (std::uint64_t(length) >= page + used)
            QCOMPARE(cut.keys, full.keys);
    }
    QVERIFY2(timer.elapsed() < 10 * generousMs, qPrintable(QString::number(timer.elapsed())));
}

// A large real hive cut at lengths spread over the whole file and around the
// base block and the root key.
void DamagedHivesTest::realHiveCutAtManyLengths()
{
    const QString path = QDir(QStringLiteral(KORVELLE_SHARED_HIVES)).filePath("SYSTEM_Win7_regipy");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("SYSTEM_Win7_regipy is not in the shared hives folder");
    const QByteArray image = file.readAll();
    std::uint32_t rootCellOffset;
    std::memcpy(&rootCellOffset, image.constData() + 0x24, 4);  // little-endian host
    const int rootEnd = int(page + rootCellOffset + 0x50);

    const auto whole = load(image);
    QVERIFY(whole);
    const int fullKeys = walk(whole->rootNode).keys.size();

    QVector<int> lengths = {0, 3, 4, 0x24, 0x2C, page - 1, page, page + 0x20, rootEnd - 1, rootEnd,
                            rootEnd + 1, image.size() - 1};
    // Fixed pseudo-random lengths, not aligned to pages or cells.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 40; ++i) {
        seed = seed * 1103515245u + 12345u;
        lengths << int(std::uint64_t(seed >> 8) * std::uint64_t(image.size()) >> 24);
    }
    for (int length : lengths) {
        qint64 elapsed = 0;
        const auto reader = load(image.left(length), &elapsed);
        const QString at = QString("length %1").arg(length);
        QVERIFY2(bool(reader) == (length >= rootEnd), qPrintable(at));
        QVERIFY2(elapsed < generousMs, qPrintable(at));
        if (!reader)
            continue;
        const Walk cut = walk(reader->rootNode);
        QVERIFY2(cut.keys.size() <= fullKeys && cut.parentsHold, qPrintable(at));
    }
}

// Each key's path from the root, first place only, and a hash of its rows'
// texts.
static QHash<QString, QByteArray> rowsByPath(PREGTREENODE root, int *keys, int *nameless)
{
    QHash<QString, QByteArray> rows;
    *keys = *nameless = 0;
    std::vector<std::pair<PREGTREENODE, QString>> pending{{root, root->name}};
    while (!pending.empty()) {
        const auto [node, path] = pending.back();
        pending.pop_back();
        ++*keys;
        *nameless += node->name.isEmpty();
        if (!rows.contains(path)) {
            QCryptographicHash hash(QCryptographicHash::Sha1);
            for (const REGVALUENODE *row : node->values) {
                for (const QString *text : {&row->name, &row->type, &row->data})
                    hash.addData(QString(*text + '|').toUtf8());
            }
            rows.insert(path, hash.result());
        }
        for (const PREGTREENODE child : node->children)
            pending.push_back({child, path + '/' + child->name});
    }
    return rows;
}

// A large real hive with one 4 KiB page in 30 zeroed or overwritten by
// another page of the same file, as a damaged disk or a careless copy leaves
// it: subkey lists then name zeroed or foreign bytes, read as keys with
// thousands of values. Those keys spend their own bounds; the rest of the
// hive keeps its names and rows. Before damaged records had bounds of their
// own, 99% of the keys shown were nameless and under 1% kept their rows.
void DamagedHivesTest::realHiveWithPagesOverwritten()
{
    const QString path = QDir(QStringLiteral(KORVELLE_SHARED_HIVES)).filePath("SYSTEM_Win7_regipy");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("SYSTEM_Win7_regipy is not in the shared hives folder");
    const QByteArray image = file.readAll();
    QByteArray damagedImage = image;
    const int pages = image.size() / int(page);
    std::uint32_t seed = 3;
    const auto next = [&seed](int below) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % std::uint32_t(below));
    };
    for (int i = 0; i < pages / 30; ++i) {
        const int target = 2 + next(pages - 2);
        const int source = 2 + next(pages - 2);
        damagedImage.replace(target * int(page), int(page),
                             next(2) ? QByteArray(int(page), '\0') : image.mid(source * int(page), int(page)));
    }

    const auto whole = load(image);
    QVERIFY(whole);
    int wholeKeys = 0, wholeNameless = 0;
    const QHash<QString, QByteArray> expected = rowsByPath(whole->rootNode, &wholeKeys, &wholeNameless);
    qint64 elapsed = 0;
    const auto damaged = load(damagedImage, &elapsed);
    QVERIFY(damaged);
    QVERIFY2(elapsed < generousMs, qPrintable(QString::number(elapsed)));
    int keys = 0, nameless = 0;
    const QHash<QString, QByteArray> shown = rowsByPath(damaged->rootNode, &keys, &nameless);
    int sameRows = 0;
    for (auto it = expected.begin(); it != expected.end(); ++it)
        sameRows += shown.value(it.key()) == it.value();
    qDebug("%d keys, %d nameless; %d of %d keys keep their rows", keys, nameless, sameRows, wholeKeys);
    QCOMPARE(wholeNameless, 0);
    QVERIFY2(nameless * 20 < keys, qPrintable(QString::number(nameless)));
    QVERIFY2(sameRows * 10 > wholeKeys * 7, qPrintable(QString::number(sameRows)));
}

QTEST_GUILESS_MAIN(DamagedHivesTest)
#include "tst_damagedhives.moc"
