// Writes the fuzzer's seed hives: small, valid files that between them reach
// every record kind the reader follows, so that mutation starts from inputs
// that already get past the signature and offset checks.
//
// Usage: fuzz_hive_seeds DIR

#include "hiveformat.h"
#include "hivewriter.h"
#include "hostilehives.h"

#include <QFile>

#include <QDir>
#include <QString>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

namespace nk = hiveformat::nk;

using Seed = std::pair<const char *, std::function<void(HiveWriter &)>>;

QByteArray le16(std::uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char(v >> 8);
    return b;
}

QByteArray le32(std::uint32_t v)
{
    return le16(std::uint16_t(v & 0xFFFF)) + le16(std::uint16_t(v >> 16));
}

const std::uint64_t someTime = HiveWriter::fileTime(2014, 5, 17, 9, 30, 0);

HiveWriter::Key key(const QByteArray &name, std::uint32_t parent)
{
    HiveWriter::Key k;
    k.name = name;
    k.lastWriteTime = someTime;
    k.parentOffset = parent;
    return k;
}

// The root key is written first, at the first cell, and patched as the rest
// of the hive is laid out behind it.
std::uint32_t addRoot(HiveWriter &w)
{
    HiveWriter::Key root = key("ROOT", 0);
    root.flags = 0x2C;
    const std::uint32_t offset = w.addKey(root);
    w.setRoot(offset);
    w.setFileName(QStringLiteral("\\??\\C:\\Users\\fuzz\\ntuser.dat"));
    return offset;
}

void setSubkeys(HiveWriter &w, std::uint32_t keyCell, std::uint32_t list)
{
    w.put32(keyCell, nk::subkeyListOffset, list);
}

void setValues(HiveWriter &w, std::uint32_t keyCell, const QVector<std::uint32_t> &values)
{
    w.put32(keyCell, nk::valueCount, std::uint32_t(values.size()));
    w.put32(keyCell, nk::valueListOffset, w.addValueList(values));
}

void rootOnly(HiveWriter &w)
{
    addRoot(w);
}

void valuesOfEveryType(HiveWriter &w)
{
    const std::uint32_t root = addRoot(w);
    QVector<std::uint32_t> values;
    values << w.addValueWithData("none", 0, QByteArray("\x01\x02", 2));
    values << w.addValueWithData("sz", 1, HiveWriter::utf16(QStringLiteral("text value")) + QByteArray(2, '\0'));
    values << w.addValueWithData("expand", 2, HiveWriter::utf16(QStringLiteral("%SystemRoot%")));
    values << w.addValueWithData("binary", 3, QByteArray("\x00\xff\x10\x20\x30\x40\x50", 7));
    values << w.addValueWithData("dword", 4, QByteArray("\x78\x56\x34\x12", 4));
    values << w.addValueWithData("bigendian", 5, QByteArray("\x12\x34\x56\x78", 4));
    values << w.addValueWithData("link", 6, QByteArray("\\Registry\\Machine"));
    values << w.addValueWithData("multi", 7, HiveWriter::utf16(QStringLiteral("one|two|")).replace('|', '\0'));
    values << w.addValueWithData("resources", 8, QByteArray(24, '\x11'));
    values << w.addValueWithData("full", 9, QByteArray(12, '\x22'));
    values << w.addValueWithData("requirements", 10, QByteArray(16, '\x33'));
    values << w.addValueWithData("qword", 11, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    values << w.addValueWithData("qwordshort", 11, QByteArray("\x01\x02", 2));
    values << w.addValueWithData("rid", 0x1F4, QByteArray("\x01\x02\x03\x04\x05", 5));

    HiveWriter::Value unicode;
    unicode.name = HiveWriter::utf16(QStringLiteral("na\u00efve\u2122"));
    unicode.flags = 0;
    unicode.dataType = 4;
    unicode.dataSize = 0x80000004;  // inline, with the high bit as Windows sets it
    unicode.dataOffset = 7;
    values << w.addValue(unicode);

    HiveWriter::Value unnamed;  // the default value: a 24-byte cell without a name
    unnamed.dataType = 1;
    unnamed.dataSize = 4;
    unnamed.dataOffset = 0x00000041;
    values << w.addValue(unnamed);
    setValues(w, root, values);
}

void defaultValueOnly(HiveWriter &w)
{
    const std::uint32_t root = addRoot(w);
    const std::uint32_t child = w.addKey(key("NoValues", root));
    setSubkeys(w, root, w.addSubkeyList("lf", {child}));
}

// An index root over one leaf of each kind; the keys below it have lists of
// their own, one of them leading back to the index root.
void subkeyListsOfEveryKind(HiveWriter &w)
{
    const std::uint32_t root = addRoot(w);
    const std::uint32_t lf = w.addKey(key("UnderLf", root));
    const std::uint32_t lh = w.addKey(key("UnderLh", root));
    HiveWriter::Key wide = key(HiveWriter::utf16(QStringLiteral("Wide\u00e9")), root);
    wide.flags = 0;
    const std::uint32_t li = w.addKey(wide);
    const std::uint32_t ri1 = w.addKey(key("UnderRiFirst", root));
    const std::uint32_t ri2 = w.addKey(key("UnderRiSecond", root));
    const std::uint32_t leaf1 = w.addSubkeyList("li", {ri1});
    const std::uint32_t leaf2 = w.addSubkeyList("lh", {ri2});
    const std::uint32_t leaf0 = w.addSubkeyList("lf", {lf, lh, li});
    const std::uint32_t indexRoot = w.addSubkeyList("ri", {leaf0, leaf1, leaf2});
    setSubkeys(w, root, indexRoot);
    w.put32(root, 0x18, 5);  // the subkey count, which the reader does not use

    const std::uint32_t deep = w.addKey(key("Deep", lf));
    setSubkeys(w, lf, w.addSubkeyList("lh", {deep}));
    setValues(w, deep, {w.addValueWithData("leaf", 1, HiveWriter::utf16(QStringLiteral("bottom")))});
    setSubkeys(w, lh, w.addSubkeyList("li", {w.addKey(key("UnderLhChild", lh))}));
    setSubkeys(w, li, w.addSubkeyList("ri", {w.addSubkeyList("lf", {w.addKey(key("UnderWide", li))})}));
    setSubkeys(w, ri1, indexRoot);  // a cycle back to a list already walked
}

// Value data stored as big data: a "db" record naming a list of segments.
void bigData(HiveWriter &w)
{
    const std::uint32_t root = addRoot(w);
    const std::uint32_t first = w.addCell(QByteArray(32, 'a'));
    const std::uint32_t second = w.addCell(QByteArray(16, 'b'));
    const std::uint32_t segments = w.addValueList({first, second});
    QByteArray db("db");
    db.append(le16(2)).append(le32(segments)).append(le32(0));
    const std::uint32_t record = w.addCell(db);

    HiveWriter::Value big;
    big.name = "big";
    big.dataType = 3;
    big.dataSize = 48;
    big.dataOffset = record;
    setValues(w, root, {w.addValue(big)});
}

// Keys and values left in free cells, as deleted mode finds them: a key
// whose parent chain leads to a live key, a value whose data cell is free
// too, one whose data cell was taken again, and two records in one cell.
void deletedRecords(HiveWriter &w)
{
    const std::uint32_t root = addRoot(w);
    const std::uint32_t live = w.addKey(key("Live", root));
    setSubkeys(w, root, w.addSubkeyList("lf", {live}));
    const std::uint32_t gone = w.addKey(key("GoneKey", live), false);
    w.addKey(key("GoneChild", gone), false);
    w.addValueWithData("GoneValue", 1, HiveWriter::utf16(QStringLiteral("recovered text")), false);

    HiveWriter::Value covered;
    covered.name = "Covered";
    covered.dataType = 3;
    covered.dataSize = 16;
    covered.dataOffset = w.addCell(QByteArray(16, 'x'));
    w.addValue(covered, false);

    HiveWriter::Value invalid;
    invalid.name = "OddType";
    invalid.dataType = 99;
    // The scan takes the vk to follow the nk at the nk's rounded size, the
    // vk's own size field being the four bytes before its signature.
    const HiveWriter::Key pair = key("Pair", root);
    QByteArray twoRecords = HiveWriter::nkRecord(pair);
    const int vkSizeField = int(hiveformat::nkRecordSize(std::uint16_t(pair.name.size()))) - 4;
    twoRecords.append(QByteArray(vkSizeField - twoRecords.size(), '\0'));
    twoRecords.append(le32(0x20)).append(HiveWriter::vkRecord(invalid));
    w.addCell(twoRecords, false);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const std::vector<Seed> seeds = {
        {"root-only", rootOnly},
        {"values-every-type", valuesOfEveryType},
        {"default-value-only", defaultValueOnly},
        {"subkey-lists", subkeyListsOfEveryKind},
        {"big-data", bigData},
        {"deleted-records", deletedRecords},
    };
    for (const Seed &seed : seeds) {
        HiveWriter w;
        seed.second(w);
        const QString path = QDir(dir).filePath(QStringLiteral("seed-%1.hive").arg(QLatin1String(seed.first)));
        if (!w.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // Inputs the fuzzer once found, kept so that it starts from them.
    const std::vector<std::pair<const char *, QByteArray>> found = {
        {"shared-large-value", hostilehives::sharedLargeValue()},
        {"free-keys-in-parent-cycle", hostilehives::freeKeysInParentCycle()},
        {"damaged-keys-before-ordinary-ones", hostilehives::damagedKeysBeforeOrdinaryOnes(true)},
        {"free-records-after-large-ones", hostilehives::freeRecordsAfterLargeOnes()},
    };
    for (const auto &input : found) {
        QFile file(QDir(dir).filePath(QStringLiteral("found-%1.hive").arg(QLatin1String(input.first))));
        if (!file.open(QIODevice::WriteOnly) || file.write(input.second) != input.second.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
