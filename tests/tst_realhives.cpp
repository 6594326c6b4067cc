#include "hivereader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QtTest>

// Every hive in the shared folder of real and odd hives: each is rejected by
// open or opens and parses in bounded time, and where hivex can walk it, the
// key tree agrees with what hivex sees.
namespace {

const QString hivesFolder = QStringLiteral(KORVELLE_SHARED_HIVES);

// A reader's tree flattened in pre-order: every key's path from the root and
// its rows' names and type texts.
struct KeyEntry
{
    QStringList path;
    QVector<QPair<QString, QString>> values;  // name, type text
};

QVector<KeyEntry> flatten(PREGTREENODE root, bool *parentsHold)
{
    QVector<KeyEntry> keys;
    *parentsHold = root->parent == nullptr && !root->deleted;
    // Explicit stack: a damaged hive can be 512 levels deep.
    std::vector<std::pair<PREGTREENODE, QStringList>> pending{{root, {root->name}}};
    while (!pending.empty()) {
        auto [node, path] = pending.back();
        pending.pop_back();
        KeyEntry entry{path, {}};
        for (const REGVALUENODE *row : node->values)
            entry.values.append({row->name, row->type});
        keys.append(entry);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if ((*it)->parent != node || (*it)->deleted)
                *parentsHold = false;
            pending.push_back({*it, path + QStringList{(*it)->name}});
        }
    }
    return keys;
}

// What open must decide from the file alone: a "regf" signature, a whole base
// block and the root key's fixed part inside the file.
bool looksOpenable(const QByteArray &file)
{
    if (file.size() < 0x1000 || !file.startsWith("regf"))
        return false;
    std::uint32_t rootCellOffset;
    std::memcpy(&rootCellOffset, file.constData() + 0x24, 4);  // little-endian host
    return 0x1000 + std::uint64_t(rootCellOffset) + 0x50 <= std::uint64_t(file.size());
}

QStringList hiveFiles()
{
    QDir dir(hivesFolder);
    QStringList files = dir.entryList(QDir::Files, QDir::Name);
    files.removeAll(QStringLiteral("README.md"));
    return files;
}

// The reader gives 8-bit names as UTF-8 by design; hivex reads them as
// Latin-1. A hivex name made only of Latin-1 characters, some above 0x7F, may
// therefore be an 8-bit name whose bytes the reader decodes differently: the
// reader's text is then that of the same bytes read as UTF-8.
bool sameName(const QString &reader, const QString &hivex)
{
    if (reader == hivex)
        return true;
    bool latin1 = true;
    bool above7F = false;
    for (QChar c : hivex) {
        latin1 = latin1 && c.unicode() <= 0xFF;
        above7F = above7F || c.unicode() > 0x7F;
    }
    return latin1 && above7F && reader == QString::fromUtf8(hivex.toLatin1());
}

QString typeText(qint64 type)
{
    static const char *const texts[] = {
        "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_DWORD_BIG_ENDIAN",
        "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTION",
        "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
    // Above 11 the row's type text stays null: SAM keeps RIDs in the type.
    return type >= 0 && type <= 11 ? QString::fromLatin1(texts[type]) : QString();
}

// Where the reader's rows differ from hivex's values by design, the difference
// is accepted here and nowhere else:
// - a key without a value list gets one "(Default)" / "REG_SZ" row of its own,
//   where hivex lists nothing (hivex cannot tell it from a key whose value
//   count is 0, so the row is accepted whenever hivex lists no value);
// - a nameless value, hivex's empty name, is "(Default)" when its cell is the
//   24-byte cell of a vk without a name, and empty in a larger cell;
// - 8-bit names, as for keys (sameName);
// - type numbers above 11 give a null type text.
QString compareValues(const QVector<QPair<QString, QString>> &reader, const QJsonArray &hivex)
{
    if (hivex.isEmpty() && reader.size() == 1 && reader[0].first == "(Default)" &&
        reader[0].second == "REG_SZ")
        return QString();
    if (reader.size() != hivex.size())
        return QStringLiteral("%1 rows, hivex lists %2 values").arg(reader.size()).arg(hivex.size());
    for (int i = 0; i < reader.size(); ++i) {
        const QJsonArray value = hivex[i].toArray();
        const QString name = value[0].toString();
        // Types are u32: JSON gives them as doubles, exact to 2^53.
        const qint64 type = qint64(value[1].toDouble());
        const bool nameAgrees = name.isEmpty()
                                    ? reader[i].first == "(Default)" || reader[i].first.isEmpty()
                                    : sameName(reader[i].first, name);
        if (!nameAgrees)
            return QStringLiteral("row %1 is named %2, hivex names it %3").arg(i).arg(reader[i].first, name);
        if (reader[i].second != typeText(type) || reader[i].second.isNull() != (type > 11))
            return QStringLiteral("row %1 (%2) has type text \"%3\", hivex gives type %4")
                .arg(i)
                .arg(name)
                .arg(reader[i].second)
                .arg(type);
    }
    return QString();
}

bool pathsAgree(const QStringList &reader, const QJsonArray &hivex)
{
    if (reader.size() != hivex.size())
        return false;
    for (int i = 0; i < reader.size(); ++i) {
        if (!sameName(reader[i], hivex[i].toString()))
            return false;
    }
    return true;
}

// One key as hivex lists it, in hivex's pre-order.
struct HivexKey
{
    double node;  // hivex's handle: the identity of the key record
    QJsonArray path;
    QJsonArray values;
    QVector<int> children;  // indices of the subkeys, in list order
};

// The keys of hivex's walk that the reader's tree holds, in the reader's
// order. hivex lists a key under every list that names it; the reader places
// a key record once, at the first list that names it, counting a key's whole
// list before any of its subkeys is walked, and goes no deeper than 512
// levels. Applied to hivex's tree, the same rule gives the reader's tree.
QVector<int> placedOnce(QVector<HivexKey> &keys)
{
    // Rebuild the tree from the pre-order list: a key's parent is the
    // nearest earlier key one level up.
    std::vector<int> ancestors;
    for (int i = 0; i < keys.size(); ++i) {
        const int depth = keys[i].path.size();
        ancestors.resize(std::max(depth - 1, 0));
        if (!ancestors.empty())
            keys[ancestors.back()].children.append(i);
        ancestors.push_back(i);
    }

    constexpr int maxDepth = 512;
    QVector<int> order;
    QSet<double> placed{keys[0].node};
    std::vector<std::pair<int, int>> pending{{0, 1}};  // key, depth
    while (!pending.empty()) {
        const auto [key, depth] = pending.back();
        pending.pop_back();
        order.append(key);
        if (depth >= maxDepth)
            continue;
        QVector<int> taken;
        for (int child : keys[key].children) {
            if (!placed.contains(keys[child].node)) {
                placed.insert(keys[child].node);
                taken.append(child);
            }
        }
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            pending.push_back({*it, depth + 1});
    }
    return order;
}

QString shown(const QStringList &path)
{
    QString text = path.join('\\');
    text.replace(QChar(0), QStringLiteral("\\0"));
    return text;
}

}  // namespace

class RealHivesTest : public QObject
{
    Q_OBJECT

private slots:
    void opensOrIsRejected_data();
    void opensOrIsRejected();
    void keyCountsOfLargeLists_data();
    void keyCountsOfLargeLists();
    void agreesWithHivex_data();
    void agreesWithHivex();

private:
    void everyFile();
};

void RealHivesTest::everyFile()
{
    if (!QDir(hivesFolder).exists())
        QSKIP("the shared hives folder is absent");
    QTest::addColumn<QString>("path");
    for (const QString &name : hiveFiles())
        QTest::newRow(qPrintable(name)) << QDir(hivesFolder).filePath(name);
}

void RealHivesTest::opensOrIsRejected_data()
{
    everyFile();
}

void RealHivesTest::opensOrIsRejected()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    QElapsedTimer timer;
    timer.start();
    HiveReader reader;
    const bool opened = reader.open(QFile::encodeName(path).constData());
    QCOMPARE(opened, looksOpenable(bytes));
    if (!opened)
        return;
    reader.parse();
    QVERIFY(reader.rootNode);
    bool parentsHold = false;
    const QVector<KeyEntry> keys = flatten(reader.rootNode, &parentsHold);
    QVERIFY(parentsHold);
    // A key record is placed at most once, so no tree can outnumber the
    // key records that fit in the file, each at least 0x50 bytes.
    QVERIFY(keys.size() <= bytes.size() / 0x50);
    // Generous: the largest file takes well under a second in a plain build.
    QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
}

// The Keys column of the shared folder's README (hivex's count of keys
// reachable from the root) for hives whose keys sit behind "ri" lists or in
// long lists. It holds without python3-hivex, and for yarp_BadBaseBlockHive,
// which hivex refuses for its checksum but whose bins are those of
// yarp_ManySubkeysHive: the reader reads no checksum.
void RealHivesTest::keyCountsOfLargeLists_data()
{
    if (!QDir(hivesFolder).exists())
        QSKIP("the shared hives folder is absent");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("keys");
    QTest::newRow("SYSTEM, ri") << "SYSTEM_Win7_regipy" << 30756;
    QTest::newRow("dirty SYSTEM, ri") << "SYSTEM_B_dirty_regipy" << 33123;
    QTest::newRow("UsrClass, ri over li") << "UsrClass_dfwinreg.dat" << 7505;
    QTest::newRow("Amcache, ri") << "Amcache_regipy.hve" << 2105;
    QTest::newRow("nt-hive test hive, ri") << "nthive_testhive" << 528;
    QTest::newRow("5003 keys, ri over li") << "yarp_ManySubkeysHive" << 5003;
    QTest::newRow("5003 keys with slack") << "yarp_SlackHive" << 5003;
    QTest::newRow("5003 keys, bad checksum") << "yarp_BadBaseBlockHive" << 5003;
    QTest::newRow("100 subkeys") << "plaso_100_sub_keys.hiv" << 101;
    QTest::newRow("unsorted subkeys") << "yarp_WrongOrderHive" << 11;
}

void RealHivesTest::keyCountsOfLargeLists()
{
    QFETCH(QString, file);
    QFETCH(int, keys);
    const QString path = QDir(hivesFolder).filePath(file);
    if (!QFile::exists(path))
        QSKIP("this hive is not in the shared folder");
    HiveReader reader;
    QVERIFY(reader.open(QFile::encodeName(path).constData()));
    reader.parse();
    bool parentsHold = false;
    QCOMPARE(flatten(reader.rootNode, &parentsHold).size(), keys);
}

void RealHivesTest::agreesWithHivex_data()
{
    QProcess probe;
    probe.start(QStringLiteral(KORVELLE_PYTHON), {"-c", "import hivex"});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("python3-hivex is not installed for " KORVELLE_PYTHON);
    everyFile();
}

void RealHivesTest::agreesWithHivex()
{
    QFETCH(QString, path);

    QProcess dump;
    dump.start(QStringLiteral(KORVELLE_PYTHON), {QStringLiteral(KORVELLE_HIVEXDUMP), path});
    QVERIFY(dump.waitForFinished(600000));
    QCOMPARE(dump.exitStatus(), QProcess::NormalExit);
    // Status 2: hivex refuses the file; 3: it stops part way. There is no
    // independent tree to compare with; opensOrIsRejected covers the file.
    if (dump.exitCode() == 2 || dump.exitCode() == 3)
        QSKIP("hivex cannot walk this file");
    QVERIFY2(dump.exitCode() == 0, dump.readAllStandardError().constData());

    QVector<HivexKey> hivexKeys;
    for (const QByteArray &line : dump.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonObject key = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        hivexKeys.append({key.value("node").toDouble(), key.value("path").toArray(),
                          key.value("values").toArray(), {}});
    }
    QVERIFY(!hivexKeys.isEmpty());
    const QVector<int> expected = placedOnce(hivexKeys);

    HiveReader reader;
    QVERIFY(reader.open(QFile::encodeName(path).constData()));
    reader.parse();
    bool parentsHold = false;
    const QVector<KeyEntry> keys = flatten(reader.rootNode, &parentsHold);

    // Both walks are pre-order in subkey-list order, so the two lists are
    // compared entry by entry; the first few disagreements are reported.
    QStringList faults;
    const int common = std::min(keys.size(), expected.size());
    for (int i = 0; i < common && faults.size() < 5; ++i) {
        const HivexKey &hivexKey = hivexKeys[expected[i]];
        if (!pathsAgree(keys[i].path, hivexKey.path)) {
            QStringList hivexNames;
            for (const QJsonValue &name : hivexKey.path)
                hivexNames << name.toString();
            faults << QStringLiteral("key %1: %2, hivex: %3").arg(i).arg(shown(keys[i].path), shown(hivexNames));
            continue;
        }
        const QString values = compareValues(keys[i].values, hivexKey.values);
        if (!values.isEmpty())
            faults << QStringLiteral("key %1 (%2): %3").arg(i).arg(shown(keys[i].path), values);
    }
    if (keys.size() != expected.size())
        faults << QStringLiteral("%1 keys, hivex sees %2").arg(keys.size()).arg(expected.size());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
}

QTEST_GUILESS_MAIN(RealHivesTest)
#include "tst_realhives.moc"
