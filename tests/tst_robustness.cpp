// Real hives, cut short and with bytes flipped, loaded in both modes: every
// load must finish within a generous time and, in the sanitizer build,
// without a report. Inputs the fuzzer found are loaded the same way.

#include "hivereader.h"
#include "hostilehives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

constexpr int cutCount = 50;
constexpr int flipCount = 200;

// Flipped copies are made from at most this much of a hive. A flip anywhere
// is damage the reader must survive, but the bytes past this are cells like
// those before it, and loading a 12 MiB hive 200 times over would cost the
// sanitizer build many minutes for little more than the first part tells.
constexpr qint64 flipSpan = 128 * 1024;

// One load of one variant in both modes, however damaged. A load that took
// this long has met a loop that the file's size does not bound; the
// allowance grows with the file for the sanitizer build's slower code.
qint64 timeBoundMs(qint64 size)
{
    return 20000 + size / 1024 * 5;  // 20 s, plus 5 s per MiB
}

// What one load holds, counted in characters: each distinct text once (rows
// made from one record share their texts), and each node and row as the 32
// characters its record takes. It may not outgrow the file by more than a
// fixed factor. Real hives give a few characters per byte; the factor leaves
// room for hex data (three characters a byte), type and time texts of many
// small records, and deleted keys' repeated parent names. A reader that lets
// damaged counts or lengths multiply the file's bytes goes far past it, and
// takes seconds and hundreds of megabytes doing so.
qint64 textBound(qint64 size)
{
    return 64 * size + (16 << 20);
}

constexpr qint64 recordChars = 32;

// Deleted mode prints a line per recovered key; thousands of damaged loads
// would bury the test log under them.
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (m_saved >= 0 && devNull >= 0)
            ::dup2(devNull, STDOUT_FILENO);
        if (devNull >= 0)
            ::close(devNull);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int m_saved = -1;
};

struct LoadResult
{
    bool opened = false;
    bool treeBuilt = false;
    bool deletedRootBuilt = false;
    qint64 elapsedMs = 0;
    qint64 textChars = 0;
};

// Iterative, as the tree may be as deep as the format allows.
qint64 treeTextChars(PREGTREENODE root)
{
    QSet<const QChar *> counted;
    qint64 chars = 0;
    const auto count = [&](const QString &text) {
        if (!counted.contains(text.constData())) {
            counted.insert(text.constData());
            chars += text.size();
        }
    };
    std::vector<PREGTREENODE> pending{root};
    while (!pending.empty()) {
        const PREGTREENODE node = pending.back();
        pending.pop_back();
        chars += recordChars * qint64(1 + node->values.size());
        count(node->name);
        count(node->time);
        for (const REGVALUENODE *row : node->values) {
            for (const QString *text : {&row->name, &row->type, &row->data, &row->dir, &row->time})
                count(*text);
        }
        pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
    return chars;
}

// The rows of one run of the whole suite, or of one of the shards that
// ctest runs side by side: KORVELLE_ROBUSTNESS_SHARD=K/N takes every Nth row
// from the Kth on.
bool inThisShard(int row)
{
    const QByteArray shard = qgetenv("KORVELLE_ROBUSTNESS_SHARD");
    const QList<QByteArray> parts = shard.split('/');
    if (parts.size() != 2)
        return true;
    const int index = parts[0].toInt();
    const int count = parts[1].toInt();
    return count <= 0 || row % count == index;
}

}  // namespace

class RobustnessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sharedHive_data();
    void sharedHive();
    void fuzzRegression_data();
    void fuzzRegression();

private:
    LoadResult load(const QByteArray &bytes);
    bool checkLoad(const QByteArray &bytes, const QString &variant, QString *failure);

    QTemporaryDir m_dir;
    QString m_path;
};

void RobustnessTest::initTestCase()
{
    qputenv("TZ", "UTC");
    tzset();
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("variant.hive"));
}

// Every variant goes through the one temporary file, as the viewer would
// open it, and is loaded by a fresh reader in each mode.
LoadResult RobustnessTest::load(const QByteArray &bytes)
{
    LoadResult result;
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(m_path));
    }
    file.close();
    const QByteArray path = QFile::encodeName(m_path);

    QElapsedTimer timer;
    timer.start();
    {
        HiveReader reader;
        result.opened = reader.open(path.constData());
        if (result.opened) {
            reader.parse();
            result.treeBuilt = reader.rootNode != nullptr;
            if (result.treeBuilt)
                result.textChars += treeTextChars(reader.rootNode);
        }
    }
    {
        QuietStdout quiet;
        HiveReader reader;
        if (reader.open(path.constData())) {
            reader.parseDeleted();
            result.deletedRootBuilt = reader.rootNode && reader.rootNode->deleted;
            if (result.deletedRootBuilt)
                result.textChars += treeTextChars(reader.rootNode);
        }
    }
    result.elapsedMs = timer.elapsed();
    return result;
}

bool RobustnessTest::checkLoad(const QByteArray &bytes, const QString &variant, QString *failure)
{
    const LoadResult r = load(bytes);
    if (r.elapsedMs > timeBoundMs(bytes.size())) {
        *failure = QStringLiteral("%1: took %2 ms").arg(variant).arg(r.elapsedMs);
        return false;
    }
    // A file shorter than the base block cannot be opened, and one that
    // opens always gives a tree in normal mode and a root in deleted mode.
    if (r.opened && bytes.size() < 0x1000) {
        *failure = QStringLiteral("%1: a file of %2 bytes opened").arg(variant).arg(bytes.size());
        return false;
    }
    if (r.opened && (!r.treeBuilt || !r.deletedRootBuilt)) {
        *failure = QStringLiteral("%1: opened, but a mode built no root").arg(variant);
        return false;
    }
    if (r.textChars > textBound(bytes.size())) {
        *failure = QStringLiteral("%1: %2 characters of text from %3 bytes")
                       .arg(variant)
                       .arg(r.textChars)
                       .arg(bytes.size());
        return false;
    }
    return true;
}

void RobustnessTest::sharedHive_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(KORVELLE_SHARED_HIVES));
    if (!dir.exists())
        QSKIP("the shared hives folder is absent");
    int row = 0;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (info.suffix() == QLatin1String("md") || !inThisShard(row++))
            continue;
        QTest::newRow(qPrintable(info.fileName())) << info.filePath();
    }
}

// The whole file; then cut at 50 lengths: one in the base block, one just
// past it, where the checks of `open` lie, and the rest spread evenly on a
// log scale up to the whole file, so that the first bins, where a cut meets
// the root and the first lists, are cut densely while the loads stay short;
// then with one random byte changed, 200 times over.
void RobustnessTest::sharedHive()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray hive = file.readAll();
    QVERIFY(!hive.isEmpty());
    const qint64 size = hive.size();

    // One stream per file, so that a failure names a variant that can be
    // made again by running this file's row alone.
    std::mt19937 rng(static_cast<std::mt19937::result_type>(qHash(QFileInfo(path).fileName())));
    QString failure;

    QVERIFY2(checkLoad(hive, QStringLiteral("whole file"), &failure), qPrintable(failure));

    for (int i = 0; i < cutCount; ++i) {
        qint64 length;
        if (i == 0) {
            length = rng() % 0x1000;
        } else if (i == 1) {
            length = 0x1000 + rng() % 0x100;
        } else {
            const double start = 0x1100;
            const double step = std::log(qMax(double(size), start) / start) / (cutCount - 2);
            length = qint64(start * std::exp(step * (i - 1))) - qint64(rng() % 64);
        }
        length = qBound(qint64(0), length, size - 1);
        const QString variant = QStringLiteral("cut at %1").arg(length);
        QVERIFY2(checkLoad(hive.left(int(length)), variant, &failure), qPrintable(failure));
    }

    const QByteArray flipBase = hive.left(int(qMin(size, flipSpan)));
    for (int i = 0; i < flipCount; ++i) {
        QByteArray flipped = flipBase;
        const int pos = int(rng() % std::uint64_t(flipped.size()));
        const char mask = char(1 + rng() % 255);
        flipped[pos] = char(flipped[pos] ^ mask);
        const QString variant = QStringLiteral("byte %1 of the first %2 xor 0x%3")
                                    .arg(pos)
                                    .arg(flipped.size())
                                    .arg(int(static_cast<unsigned char>(mask)), 2, 16, QLatin1Char('0'));
        QVERIFY2(checkLoad(flipped, variant, &failure), qPrintable(failure));
    }
}

void RobustnessTest::fuzzRegression_data()
{
    QTest::addColumn<QByteArray>("image");
    if (!inThisShard(0))
        QSKIP("the fuzz regression inputs are loaded by the first shard");
    QTest::newRow("one large value named 4000 times") << hostilehives::sharedLargeValue();
    QTest::newRow("free keys in a parent cycle") << hostilehives::freeKeysInParentCycle();
    QTest::newRow("damaged keys before ordinary ones") << hostilehives::damagedKeysBeforeOrdinaryOnes(true);
    QTest::newRow("free records after large ones") << hostilehives::freeRecordsAfterLargeOnes();
}

void RobustnessTest::fuzzRegression()
{
    QFETCH(QByteArray, image);
    QString failure;
    QVERIFY2(checkLoad(image, QStringLiteral("as found"), &failure), qPrintable(failure));
}

QTEST_GUILESS_MAIN(RobustnessTest)
#include "tst_robustness.moc"
