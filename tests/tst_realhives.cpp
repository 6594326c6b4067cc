#include "hivereader.h"
#include "stdoutcapture.h"
#include "treedigest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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
// order. hivex lists a key under every list that names it, and so does the
// reader, but for a key already on the path from the root (a cycle, which
// hivex would walk for ever, so none of the hives it walks has one) and
// below 512 levels. Applied to hivex's tree, the same rules give the
// reader's tree.
QVector<int> walkedAsTheReaderDoes(QVector<HivexKey> &keys)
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
    std::vector<std::pair<int, QVector<double>>> pending{{0, {keys[0].node}}};  // key, path
    while (!pending.empty()) {
        const auto [key, path] = pending.back();
        pending.pop_back();
        order.append(key);
        if (path.size() >= maxDepth)
            continue;
        const QVector<int> &children = keys[key].children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (!path.contains(keys[*it].node))
                pending.push_back({*it, path + QVector<double>{keys[*it].node}});
        }
    }
    return order;
}

// What each shared hive shows: the digest of the tree in normal mode and of
// the deleted root. When keys named by several lists came to be shown under
// each of them, only yarp_BadListHive, whose key "subkey" two lists name,
// changed, and damaged records came to draw on budgets of their own without
// changing any of these.
struct KnownDigest
{
    const char *file;
    const char *normal;
    const char *deleted;
};
const KnownDigest knownDigests[] = {
    {"Amcache_Server2022_APTSimulatorVM.hve", "2c80cad5fbeea86bac89d466dcc867b55fe59302", "b52059d6b3d609a3cbfaadfdfa5aaadc499c51e8"},
    {"Amcache_Win10_plaso.hve", "7ed9aa62dcdcd89fd68d66ce1dbba0292000c133", "d809da2cfa51c144786461706e9d661db433346d"},
    {"Amcache_Win11_RathbunVM.hve", "407fd1815321fef8eec321a3014a14a806c8b453", "50d1a190ca3e0d550f05356dfd4b31d117b66cb7"},
    {"Amcache_regipy.hve", "60247d498aa39a3b6e93d7a61b89bbc9123e0b16", "b52059d6b3d609a3cbfaadfdfa5aaadc499c51e8"},
    {"Amcache_velociraptor.hve", "9f062c3a5cd94d278b4d8ffb1b2c4da06990e255", "446e17067079ed9aeaec3424ebfc8b5fd65630c2"},
    {"BCD_regipy", "de016752b01912af709bf1514df9b4f49a282041", "c575766e5fe192de90592be4bea557251b9a15be"},
    {"NTUSER_CCLEANER_plaso.DAT", "b000eb9f7dfe04134f348ff21296482ff0df6fbc", "0db2620abaab90cb9bc3ee1dfaa2bad9526eacbc"},
    {"NTUSER_Software_partial_regipy", "7f5518f3ce26dd919896b031dbe47cf6513f4bb5", "d69c7a10d4b6561e39d2bb2fe547d17a59e4029f"},
    {"NTUSER_WSL_regipy.DAT", "4f4e674d8479f80bc187763bdec6d52eca45815d", "d69c7a10d4b6561e39d2bb2fe547d17a59e4029f"},
    {"NTUSER_Win7_plaso.DAT", "2d552b9d23453ea7efbac2bb71ef0400eaf7a377", "32a45680382d88d6e2120df37d486195ffe719bf"},
    {"NTUSER_WinXP_plaso.DAT", "9365f12406f82ccf38f2be9e94fd6b5cfd02d98c", "a4fa8425904e3edcca32562d7a82fea9f3eb8ee7"},
    {"NTUSER_notatin.DAT", "f587c20dfe22e5ac060d3859da975014286cef9e", "fcb140e3f93a614c8fabee62d508d344e001df75"},
    {"NTUSER_regipy.DAT", "b984bb5e1ab3a456b8b64bbbe099f4741efe10f2", "e035688f674509afcad661bb09c7232ccf279158"},
    {"NTUSER_transactions_dirty_regipy.DAT", "e45e50d4be84074af1b30e12bde1d8e21922a36c", "4753e1c38cf6342b9552da1eb43639b896b835de"},
    {"SAM_BadHBinHeader_ez", "c1960fc8868dfb028bacb16aa931c5e30f949207", "48fa6923cf8636e081cdf854a27f4f37d90ab6c1"},
    {"SAM_BigEndianDWord_ez", "5f7d23799628f83578690be1d9e79b540b08859d", "48fa6923cf8636e081cdf854a27f4f37d90ab6c1"},
    {"SAM_DupeName_ez", "48e7e4d36c98255519b9d9c952b01d153a72acec", "a2a3139953847be08330de32926d1e5343097424"},
    {"SAM_regipy", "c79a8355475d214a7e94b06531cd7100e9f82ce6", "eece63112c5d9860476d53dfe00b055fad296bea"},
    {"SECURITY_dfwinreg", "e9ebc8eceb4b299c4ccbe9970f6a2d68e55212f3", "d29d7864094d24b6ffe2462d653a4c53dcfbe676"},
    {"SECURITY_regipy", "cd1e351c6d4462b5d401263054654a6f96116f1a", "aef23c8420c9fd5f56b38d2ea2a301387bccae7b"},
    {"SYSTEM_B_dirty_regipy", "8a3af90eb9a0208dcc06a94d7c89b1907351c959", "b6efb512491bf6b9c9afe84fae449bf6913d0a40"},
    {"SYSTEM_Win7_regipy", "72c1629c14af95a6a4e466439ce116fa9179f04c", "2dab93efd4fa64b102be48ef0d75c9b2953799f9"},
    {"UsrClass_DeletedBags_ez.dat", "57344f5eeb223fca9356d5ed6123868c3d75dca7", "451d32495848be0cf503749b5fc52bf4b577db7b"},
    {"UsrClass_dfwinreg.dat", "e027b50826d38594f4f5d8ec2ca0a5ea361ad03c", "7f632676dcef87d807916099a63986ac8ce95484"},
    {"UsrClass_dirty_regipy.dat", "60ae7a857f3378f874f2069e1638686f0ee7497f", "665e603c357795a286ecb092bae56cb2f37053e6"},
    {"hivex_minimal", "442fa0c6532ac4cea09547f4bc54ebff685789b7", "048c0946e3e53c6e3a3cd50926aa04ce7a88b0ae"},
    {"hivex_special", "093a64dec715a8d1503dea38ddbc66ed46470623", "be222876f6a72e3ca51d0b6df68c509f0531477c"},
    {"nthive_testhive", "d123cc398f177e9e36c9dc98f29f515fb061257f", "d69c7a10d4b6561e39d2bb2fe547d17a59e4029f"},
    {"plaso_100_sub_keys.hiv", "8b9056f5611acddb23fefdc92bd461c99006a8a1", "d69c7a10d4b6561e39d2bb2fe547d17a59e4029f"},
    {"plaso_corrupt_sub_key_list.hiv", "5335e5add5170ff59e24d41f984824357de770e9", "d69c7a10d4b6561e39d2bb2fe547d17a59e4029f"},
    {"pyreg_UNICODE_TESTS", "edacebc2e58449f3c99fae3fc2ee7569bbbe4175", "d69c7a10d4b6561e39d2bb2fe547d17a59e4029f"},
    {"pyreg_issue22.hive", "20adf9b84ed907fb2c7a6b0a94d8b70c71b45499", "d69c7a10d4b6561e39d2bb2fe547d17a59e4029f"},
    {"yarp_BadBaseBlockHive", "00c0446d12edb647ad9a9099520f09d00a6cf520", "f1b2639d509c6e3152f926d9df6c6231297762ad"},
    {"yarp_BadListHive", "ebddcd9bc579b3a8bb5a1b841594fb47d2d6c83d", "762bad9585f69fd52197ce0fdfce7f506ed9f30e"},
    {"yarp_BigDataHive", "75b3fbef96ba70ac9dcd4c8903bed5eb18f03217", "2b855341cc697b6410fa1540df0717fb0bb5dc01"},
    {"yarp_CompHive", "36a44bca4afe14a0314768fa4a78044474295577", "f7a391d778f72c926bb64615f3663c55d5d1da68"},
    {"yarp_DeletedDataHive", "5688abe922e26b3cf944915ec1b57ab7dfd59406", "62e6fe03e28ec435989231ebea4735190a95cae2"},
    {"yarp_DeletedTreeHive", "a0ca615f2705a7086f26aff4c8b219ec2633a79b", "612152e747e3b42f11be34dfdc2f4e7a30d4bef6"},
    {"yarp_DupNameHive", "c190d16221e61d07acad0759953942bd2286a6e1", "6c689886cb53833654b3fca6af40b1f98bbaea4f"},
    {"yarp_EmptyHive", "3908a3eb838aa470cf93afd21ad6ad8a458553d8", "867d2a3e6ba47240fb9d1d37634e92d962e1f746"},
    {"yarp_ExtendedASCIIHive", "d2cd6e5e3214bb703063892a5bfdf69eaffaee18", "887e239c931723e59c1ebdd8124e1a60a7e08625"},
    {"yarp_GarbageHive", "3908a3eb838aa470cf93afd21ad6ad8a458553d8", "867d2a3e6ba47240fb9d1d37634e92d962e1f746"},
    {"yarp_ManySubkeysHive", "00c0446d12edb647ad9a9099520f09d00a6cf520", "2b8de42963e7c9910c4ab204c278fb1485729a0f"},
    {"yarp_MultiSzHive", "ab94df9f730543ae310f39c7a74e48b787adbf61", "64ac0ca9d51884238d5c5e1aac77e2d2cbb3a588"},
    {"yarp_NewDirtyHive", "905c4c845d406405fa831211c37caf30b8bc037e", "b724e1925bb2db16e94745ece0016b6eb8e1c664"},
    {"yarp_ReallocValueHive", "e21f24327fafc1499e9ae1e3963a8a7419bdf15d", "9ed07a0887f604e94d910108c8b266338ceea4d8"},
    {"yarp_RemnantData", "deb4f29c18ea356a26c0b7ff21a36b299bc41d00", "2a73d7a1bd472ec7800e114c66c09f5978bd35f4"},
    {"yarp_SlackHive", "00c0446d12edb647ad9a9099520f09d00a6cf520", "2b8de42963e7c9910c4ab204c278fb1485729a0f"},
    {"yarp_SqliteHive", "9248ac1ecd83016136460a2dc6356d9163e6da7a", "262231e55884f3a50fe774a467ad02bb7f543a1a"},
    {"yarp_StringValuesHive", "aefadbd30fcf7753ba7ea4afd0b720c66a742c31", "bf940efa40baab6179bd3fd6b2c5b0cc16d22f9b"},
    {"yarp_System_Delta", "2916d226e138288794110a649551dae3a219f9de", "5e0dd1cae4f544b552c04984d637aef3fce61380"},
    {"yarp_TruncatedHive", "45e965aac29294e585ec4f0ddfee23dc51ed6243", "ba7cfedad442b7fa760f42c9d342b4aabdb8ca93"},
    {"yarp_TruncatedNameHive", "0cdf488b9eabd4828299bc8db83cd0cf446ab1cc", "a81a32b83c5beaa3d0e5078f276c9f0267df2bbf"},
    {"yarp_UnicodeHive", "f72201df8a75a3cd8354ab2d62401c2569528271", "bc9227764f26f9c86728e180a1fe8c5320b6ee33"},
    {"yarp_WrongOrderHive", "30b1af70e5325ae9727c57919d125b8ec4be6f2e", "e61b679c5c435f60bc88fd5b7e851f726e021b1c"},
};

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
    void showsWhatItShowed_data();
    void showsWhatItShowed();
    void keyNamedByTwoLists();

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
    // No real hive comes near the key bounds, a few keys for every key
    // record that fits in the file: no tree outnumbers those records.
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
    const QVector<int> expected = walkedAsTheReaderDoes(hivexKeys);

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

void RealHivesTest::showsWhatItShowed_data()
{
    if (!QDir(hivesFolder).exists())
        QSKIP("the shared hives folder is absent");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("normal");
    QTest::addColumn<QByteArray>("deleted");
    for (const KnownDigest &known : knownDigests)
        QTest::newRow(known.file) << QDir(hivesFolder).filePath(known.file) << QByteArray(known.normal)
                                  << QByteArray(known.deleted);
}

void RealHivesTest::showsWhatItShowed()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, normal);
    QFETCH(QByteArray, deleted);
    if (!QFile::exists(path))
        QSKIP("this hive is not in the shared folder");
    // Time texts are local time: the digests were taken in UTC.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    const QByteArray file = QFile::encodeName(path);
    HiveReader reader;
    QVERIFY(reader.open(file.constData()));
    reader.parse();
    QCOMPARE(treeDigest(reader.rootNode), normal);

    HiveReader deletedReader;
    QVERIFY(deletedReader.open(file.constData()));
    captureStdout([&] { deletedReader.parseDeleted(); });  // a line per recovered key
    QCOMPARE(treeDigest(deletedReader.rootNode), deleted);
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}

// yarp_BadListHive: the lists of keys "2" and "3" both name the key record
// "subkey", which shows under each of them.
void RealHivesTest::keyNamedByTwoLists()
{
    const QString path = QDir(hivesFolder).filePath("yarp_BadListHive");
    if (!QFile::exists(path))
        QSKIP("yarp_BadListHive is not in the shared folder");
    HiveReader reader;
    QVERIFY(reader.open(QFile::encodeName(path).constData()));
    reader.parse();
    bool parentsHold = false;
    QStringList paths;
    for (const KeyEntry &key : flatten(reader.rootNode, &parentsHold))
        paths << key.path.mid(1).join('/');
    QVERIFY(parentsHold);
    QVERIFY2(paths.contains("2/subkey"), qPrintable(paths.join(", ")));
    QVERIFY2(paths.contains("3/subkey"), qPrintable(paths.join(", ")));
}

QTEST_GUILESS_MAIN(RealHivesTest)
#include "tst_realhives.moc"
