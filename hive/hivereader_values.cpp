#include "hivereader.h"

#include "hiveformat.h"

#include <algorithm>
#include <vector>

namespace fmt = hiveformat;

namespace {
constexpr std::uint32_t lastKnownType = 11;
}  // namespace

// The value-type table: the text of every known type, null above 11.
QString HiveReader::valueTypeText(std::uint32_t dataType)
{
    switch (dataType) {
    case 0: return QStringLiteral("REG_NONE");
    case 1: return QStringLiteral("REG_SZ");
    case 2: return QStringLiteral("REG_EXPAND_SZ");
    case 3: return QStringLiteral("REG_BINARY");
    case 4: return QStringLiteral("REG_DWORD");
    case 5: return QStringLiteral("REG_DWORD_BIG_ENDIAN");
    case 6: return QStringLiteral("REG_LINK");
    case 7: return QStringLiteral("REG_MULTI_SZ");
    case 8: return QStringLiteral("REG_RESOURCE_LIST");
    case 9: return QStringLiteral("REG_FULL_RESOURCE_DESCRIPTION");
    case 10: return QStringLiteral("REG_RESOURCE_REQUIREMENTS_LIST");
    case 11: return QStringLiteral("REG_QWORD");
    default: return QString();
    }
}

namespace {

QString hexText(ImageView::Bytes bytes)
{
    // Every byte's two digits, from a table of byteToHex made once.
    static const std::vector<std::string> pairs = [] {
        std::vector<std::string> table;
        for (int b = 0; b < 256; ++b)
            table.push_back(HiveReader::byteToHex(static_cast<char>(b)));
        return table;
    }();
    QString text(static_cast<int>(bytes.size * 3), Qt::Uninitialized);
    QChar *out = text.data();
    for (std::uint64_t i = 0; i < bytes.size; ++i) {
        const std::string &pair = pairs[static_cast<unsigned char>(bytes.data[i])];
        *out++ = QLatin1Char(pair[0]);
        *out++ = QLatin1Char(pair[1]);
        *out++ = QLatin1Char(' ');
    }
    return text;
}

// Little-endian number from up to eight bytes; bytes cut off at the end of
// the image count as zero.
std::uint64_t littleEndian(ImageView::Bytes bytes)
{
    std::uint64_t value = 0;
    for (std::uint64_t i = bytes.size; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.data[i - 1]);
    return value;
}

}  // namespace

// The data text of the value record at `vk`, by the value-type table; null
// for a type above 11. The caller has checked that the record's fixed part
// lies in the image. Data that run past the end of the image are cut there.
QString HiveReader::dataText(ImagePos vk, std::uint32_t dataType)
{
    if (dataType > lastKnownType)
        return QString();
    const std::uint32_t n = view.u32At(vk + fmt::vk::dataSize).value_or(0) & 0xFFFF;
    const std::uint32_t dataOffset = view.u32At(vk + fmt::vk::dataOffset).value_or(0);
    const ImagePos dataCell = hbinBase + dataOffset + fmt::cellData;
    // The inline-data rule: four bytes or fewer lie in the dataOffset field.
    ImageView::Bytes located;
    if (n <= fmt::vk::inlineDataMax) {
        located = view.bytesAt(vk + fmt::vk::dataOffset, n);
    } else {
        located = textBytes(dataCell, n);
    }
    switch (dataType) {
    case 1:
    case 2:
    case 7:
        return utf16Text(located);
    case 4:
        // The field itself, whatever the data length says.
        return QString::number(dataOffset);
    case 5:
    case 6:
        return utf8Text(located);
    case 11:
        if (n <= fmt::vk::inlineDataMax)
            return utf8Text(located);
        return QString::number(littleEndian(view.bytesAt(dataCell, 8)));
    default:
        return hexText(located);
    }
}

void HiveReader::parseValues(ImagePos nk, PREGTREENODE node)
{
    const std::uint32_t valueListOffset = view.u32At(nk + fmt::nk::valueListOffset).value_or(fmt::noOffset);
    if (valueListOffset == fmt::noOffset) {
        auto *row = new REGVALUENODE;
        row->name = QStringLiteral("(Default)");
        row->type = QStringLiteral("REG_SZ");
        row->data = QStringLiteral("(value not set)");
        node->values.push_back(row);
        return;
    }
    const std::uint32_t count = view.u32At(nk + fmt::nk::valueCount).value_or(0) & 0xFFFF;
    const ImagePos first = hbinBase + valueListOffset + fmt::valueListEntries;
    // A list that runs past the end of the image is cut there.
    const std::uint64_t entries =
        std::min(view.bytesAt(first, std::uint64_t(count) * 4).size / 4, valueEntryBudget);
    valueEntryBudget -= entries;
    node->values.reserve(node->values.size() + entries);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const ImagePos vk = hbinBase + *view.u32At(first + i * 4);
        if (!view.contains(vk, fmt::vk::fixedSize))
            continue;
        auto *row = new REGVALUENODE;
        row->name = valueName(vk);
        const std::uint32_t dataType = *view.u32At(vk + fmt::vk::dataType);
        row->type = valueTypeText(dataType);
        row->data = dataText(vk, dataType);
        node->values.push_back(row);
    }
}
