#include "hostilehives.h"

#include "hivewriter.h"

#include <QVector>

namespace hostilehives {

QByteArray sharedLargeValue()
{
    HiveWriter w;
    HiveWriter::Value value;
    value.name = "big";
    value.dataType = 3;
    value.dataSize = 0xFFFF;
    value.dataOffset = w.addCell(QByteArray(64, '\x5A'));
    const std::uint32_t vk = w.addValue(value);

    HiveWriter::Key root;
    root.name = "ROOT";
    root.flags = 0x2C;
    root.valueCount = 4000;
    root.valueListOffset = w.addValueList(QVector<std::uint32_t>(4000, vk));
    w.setRoot(w.addKey(root));
    return w.image();
}

QByteArray freeKeysInParentCycle()
{
    HiveWriter w;
    HiveWriter::Key root;
    root.name = "ROOT";
    root.flags = 0x2C;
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

}  // namespace hostilehives
