#include "hostilehives.h"

#include "hivewriter.h"

#include <QVector>
#include <cstring>

namespace hostilehives {

namespace {

HiveWriter::Key rootKey()
{
    HiveWriter::Key root;
    root.name = "ROOT";
    root.flags = 0x2C;
    return root;
}

}  // namespace

QByteArray sharedLargeValue()
{
    HiveWriter w;
    HiveWriter::Value value;
    value.name = "big";
    value.dataType = 3;
    value.dataSize = 0xFFFF;
    value.dataOffset = w.addCell(QByteArray(64, '\x5A'));
    const std::uint32_t vk = w.addValue(value);

    HiveWriter::Key root = rootKey();
    root.valueCount = 4000;
    root.valueListOffset = w.addValueList(QVector<std::uint32_t>(4000, vk));
    w.setRoot(w.addKey(root));
    return w.image();
}

QByteArray freeKeysInParentCycle()
{
    HiveWriter w;
    HiveWriter::Key root = rootKey();
    w.setRoot(w.addKey(root));

    constexpr int count = 1441;
    constexpr int recordSize = 0x58;  // a key record with a one-byte name
    const std::uint32_t cell = w.binsLength();
    QByteArray records;
    for (int i = 0; i < count; ++i) {
        HiveWriter::Key key;
        key.name = "k";
        key.lastWriteTime = HiveWriter::fileTime(2010, 3, 10, 8, 5, 9);
        const int parent = i == 0 ? count - 1 : i - 1;
        key.parentOffset = cell + std::uint32_t(parent * recordSize);
        QByteArray record = HiveWriter::nkRecord(key);
        record.append(QByteArray(recordSize - 4 - record.size(), '\0'));
        if (i > 0)
            records.append(QByteArray("\x58\0\0\0", 4));  // the size field in front of the record
        records.append(record);
    }
    w.addRawCell(count * recordSize, records, count * recordSize);
    return w.image();
}

QByteArray damagedKeysBeforeOrdinaryOnes(bool damaged)
{
    HiveWriter w;

    // Foreign bytes: a large data cell whose 32-bit words are mostly cell
    // offsets into itself and now and then a small number. Read as key or
    // value records, they give value counts in the thousands, lists whose
    // entries all name places inside it, data lengths in the thousands and
    // value types of every kind.
    constexpr std::uint32_t foreignWords = 16 * 1024;
    const std::uint32_t foreign = w.binsLength();
    QByteArray words(int(foreignWords * 4), '\0');
    std::uint32_t state = 0x2545F491;
    for (std::uint32_t i = 0; i < foreignWords; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t word = (state >> 16) % 5 == 0 ? (state >> 8) % 12
                                                           : foreign + 4 + (state >> 4) % (foreignWords * 4 - 0x50);
        std::memcpy(words.data() + i * 4, &word, 4);  // little-endian host
    }
    w.addCell(words);

    // One sound value of 0xFFFF data bytes, and value records laid out in
    // full whose data lengths run far past their 64-byte data cell.
    HiveWriter::Value large;
    large.name = "large";
    large.dataType = 3;
    large.dataSize = 0xFFFF;
    large.dataOffset = foreign;
    const std::uint32_t soundLarge = w.addValue(large);
    const std::uint32_t smallCell = w.addCell(QByteArray(64, '\x5A'));
    QVector<std::uint32_t> overlong;
    for (int i = 0; i < 50; ++i) {
        HiveWriter::Value v;
        v.name = "overlong" + QByteArray::number(i);
        v.dataType = 1;
        v.dataSize = 0xFFC0 + std::uint32_t(i);
        v.dataOffset = smallCell + std::uint32_t(i) * 8;
        overlong << w.addValue(v);
    }

    // Keys laid out in full in cells freed since, whose value lists name
    // thousands of places in the foreign bytes, distinct and repeated, and
    // the large and overlong values over and over; then keys in allocated
    // cells whose lists name places in the foreign bytes only.
    QVector<std::uint32_t> damagedKeys;
    for (int k = 0; k < 12; ++k) {
        const bool freed = k < 8;
        QVector<std::uint32_t> entries;
        for (int i = 0; i < 6000; ++i) {
            if (i % 3 == 0)
                entries << foreign + 4 + std::uint32_t((i * 2654435761u + std::uint32_t(k)) % (foreignWords * 4 - 0x18));
            else if (i % 3 == 1)
                entries << foreign + 4 + std::uint32_t(i % 40) * 0x30;
            else if (freed)
                entries << (i % 2 ? soundLarge : overlong[i % overlong.size()]);
            else
                entries << foreign + 4 + std::uint32_t((i * 40503u + std::uint32_t(k)) % (foreignWords * 4 - 0x18));
        }
        HiveWriter::Key key;
        key.name = (freed ? "Damaged" : "Garbled") + QByteArray::number(k);
        key.valueCount = std::uint32_t(entries.size());
        key.valueListOffset = w.addValueList(entries);
        damagedKeys << w.addKey(key, !freed);
    }
    // And lists that name key records inside the foreign bytes.
    for (int k = 0; k < 32; ++k)
        damagedKeys << foreign + 4 + std::uint32_t(k) * 0x7C8;

    // Ordinary keys with values of every common kind.
    QVector<std::uint32_t> ordinary;
    for (int k = 0; k < 60; ++k) {
        const QByteArray n = QByteArray::number(k);
        QVector<std::uint32_t> values;
        values << w.addValueWithData("Path" + n, 1, HiveWriter::utf16("C:\\Windows\\System32\\driver" + n + ".sys") + QByteArray(2, '\0'));
        values << w.addValueWithData("Start", 4, QByteArray::fromHex("03000000"));
        values << w.addValueWithData("Blob" + n, 3, QByteArray(200 + k * 10, char('a' + k % 26)));
        values << w.addValueWithData("Deps", 7, HiveWriter::utf16("a") + QByteArray(2, '\0') + HiveWriter::utf16("b")
                                                   + QByteArray(4, '\0'));
        // Value records laid out in full whose data are not, as in a dirty
        // hive: a data cell freed since, data running past their cell into
        // the next one, and a data cell beyond the end of the file.
        HiveWriter::Value service;
        service.name = "Service";
        service.dataSize = 10;
        service.dataOffset = w.addCell(HiveWriter::utf16("BITS" + n), false);
        values << w.addValue(service);
        HiveWriter::Value overrun;
        overrun.name = "Overrun" + n;
        overrun.dataType = 3;
        overrun.dataSize = 48;
        overrun.dataOffset = w.addCell(QByteArray(12, char('A' + k % 26)));
        values << w.addValue(overrun);
        HiveWriter::Value outside;
        outside.name = QByteArray(240, 'L') + n;
        outside.dataSize = 20;
        outside.dataOffset = 0x7FFFFF00;
        values << w.addValue(outside);
        HiveWriter::Key key;
        key.name = "Ordinary" + n;
        key.lastWriteTime = HiveWriter::fileTime(2014, 9, 15, 10, k % 60, 0);
        key.valueCount = std::uint32_t(values.size());
        key.valueListOffset = w.addValueList(values);
        ordinary << w.addKey(key);
    }

    // Both files are laid out alike; only the damaged one names the damaged
    // keys, from "Control", which the walk meets before the ordinary keys.
    const std::uint32_t damagedList = w.addSubkeyList("lh", damagedKeys);
    HiveWriter::Key control;
    control.name = "Control";
    if (damaged)
        control.subkeyListOffset = damagedList;
    HiveWriter::Key root = rootKey();
    root.subkeyListOffset = w.addSubkeyList("ri", {w.addSubkeyList("lf", {w.addKey(control)}),
                                                   w.addSubkeyList("li", ordinary)});
    w.setRoot(w.addKey(root));
    return w.image();
}

QByteArray freeRecordsAfterLargeOnes()
{
    HiveWriter w;
    HiveWriter::Key root = rootKey();
    const std::uint32_t rootCell = w.addKey(root);
    w.setRoot(rootCell);
    HiveWriter::Key parent;
    parent.name = "A";
    parent.parentOffset = rootCell;
    const std::uint32_t a = w.addKey(parent);

    const auto freeKey = [a](const QByteArray &name) {
        HiveWriter::Key key;
        key.name = name;
        key.parentOffset = a;
        key.lastWriteTime = HiveWriter::fileTime(2012, 12, 21, 11, 11, 11);
        return HiveWriter::nkLaid(key);
    };
    const auto freeValue = [](const QByteArray &name, std::uint32_t type, std::uint32_t size, std::uint32_t offset) {
        HiveWriter::Value value;
        value.name = name;
        value.dataType = type;
        value.dataSize = size;
        value.dataOffset = offset;
        return HiveWriter::vkLaid(value);
    };

    // A free data cell of 64 KiB, whose every 8th byte can be read as the
    // positive size field of a free cell.
    const std::uint32_t large = w.addCell(QByteArray(0x10000 + 4, '\x11'), false);
    const std::uint32_t small = w.addCell(HiveWriter::utf16("late") + QByteArray(2, '\0'), false);
    QByteArray records = freeKey("Early");
    for (int i = 0; i < 2000; ++i)
        records += freeValue("same", 3, 0xFFFF, large);
    for (int i = 0; i < 3000; ++i)
        records += freeValue("overlapping", 3, 0xFFFF, large + 8 * std::uint32_t(i));
    records += freeKey("Late0") + freeKey("Late1") + freeValue("late", 1, 10, small) + freeKey("Late2");
    w.addFreeCell(records);
    return w.image();
}

}  // namespace hostilehives
