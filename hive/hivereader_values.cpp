#include "hivereader.h"

#include "hiveformat.h"

#include <algorithm>
#include <vector>

namespace fmt = hiveformat;

namespace {

constexpr std::uint32_t lastKnownType = 11;
constexpr std::uint32_t dwordType = 4;
constexpr std::uint32_t qwordType = 11;

// The data forms of the value-type table, as tags of the decoded-text keys.
enum class DataForm : std::uint64_t { hex, utf16, raw, qword };

DataForm dataForm(std::uint32_t dataType, std::uint32_t n)
{
    switch (dataType) {
    case 1:
    case 2:
    case 7:
        return DataForm::utf16;
    case 5:
    case 6:
        return DataForm::raw;
    case qwordType:
        return n <= hiveformat::vk::inlineDataMax ? DataForm::raw : DataForm::qword;
    default:
        return DataForm::hex;
    }
}

// Keys of the decoded texts: a value record by its position and the kind of
// row made from it, since each kind draws on budgets of its own; a data cell
// by its position, the length read and the form, since two records may read
// one cell differently. Positions of bytes in the image fit 32 bits.
constexpr std::uint64_t valueRecordTag = 1ull << 51;
constexpr std::uint64_t dataCellTag = 1ull << 50;

// Records and data cells whose texts cannot reach this many characters are
// decoded again where they repeat: a hive's own records never repeat, and
// keeping, or even looking up, every short text would cost a build more
// time and memory than any repeat of such a text can. Rows of the other
// kinds are few in a hive's own keys and are kept from a lower length, so
// that records named over and over by lists of foreign bytes cost little.
constexpr std::uint64_t minSharedChars = 256;
constexpr std::uint64_t minSharedCharsUnsound = 64;

// The most characters a data form makes of `length` bytes.
std::uint64_t dataCharsAtMost(DataForm form, std::uint64_t length)
{
    switch (form) {
    case DataForm::hex:
        return 3 * length;
    case DataForm::utf16:
        return length / 2;
    case DataForm::raw:
        return length;
    case DataForm::qword:
        return 20;
    }
    return length;
}

std::uint64_t valueRecordKey(std::uint64_t vk, std::uint64_t kind)
{
    return valueRecordTag | kind << 48 | vk;
}

std::uint64_t dataCellKey(std::uint64_t pos, std::uint64_t length, DataForm form)
{
    return dataCellTag | static_cast<std::uint64_t>(form) << 48 | length << 32 | pos;
}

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

// Sets the data text of `row`, made from the value record at `vk`, by the
// value-type table: null for a type above 11. The caller has checked that
// the record's fixed part lies in the image. Data that run past the end of
// the image are cut there, and where `budget` runs out. Data read from a
// data cell share the text of an earlier row that read the same cell the
// same way, where that text was long enough to be kept.
void HiveReader::setDataText(REGVALUENODE *row, ImagePos vk, std::uint32_t dataType, std::uint64_t &budget)
{
    if (dataType > lastKnownType)
        return;
    const std::uint32_t dataOffset = *view.u32At(vk + fmt::vk::dataOffset);
    if (dataType == dwordType) {
        // The field itself, whatever the data length says.
        row->data = QString::number(dataOffset);
        return;
    }
    const std::uint32_t n = *view.u32At(vk + fmt::vk::dataSize) & 0xFFFF;
    const DataForm form = dataForm(dataType, n);
    // The inline-data rule: four bytes or fewer lie in the dataOffset field.
    ImagePos pos = vk + fmt::vk::dataOffset;
    std::uint64_t length = n;
    std::uint64_t key = 0;
    if (n > fmt::vk::inlineDataMax) {
        pos = hbinBase + dataOffset + fmt::cellData;
        length = form == DataForm::qword ? 8 : n;
        if (pos < view.size() && dataCharsAtMost(form, length) >= minSharedChars) {
            key = dataCellKey(pos, length, form);
            if (const REGVALUENODE *known = decoded.find(key)) {
                row->data = known->data;
                return;
            }
        }
    }

    // Inline data are at most four bytes of the record itself: no budget.
    bool whole = true;
    const ImageView::Bytes located =
        n > fmt::vk::inlineDataMax ? takeText(budget, pos, length, whole) : view.bytesAt(pos, length);
    switch (form) {
    case DataForm::utf16:
        row->data = utf16Text(located);
        break;
    case DataForm::raw:
        row->data = utf8Text(located);
        break;
    case DataForm::qword:
        row->data = QString::number(littleEndian(located));
        break;
    case DataForm::hex:
        row->data = hexText(located);
        break;
    }
    if (key && whole)
        decoded.insert(key, row);
}

// Whether the value record at `vk` is laid out as the format writes one: a
// "vk" record in an allocated cell that holds its name. Every value record
// of the real hives at hand passes; a list entry that names zeroed or
// foreign bytes almost never does.
bool HiveReader::soundValueRecord(ImagePos vk) const
{
    if (view.u16At(vk + fmt::recordSignature) != fmt::sig2('v', 'k'))
        return false;
    const std::uint16_t nameLength = *view.u16At(vk + fmt::vk::nameLength);
    const bool nameRead = std::llabs(*view.i32At(vk + fmt::cellSize)) != fmt::vk::defaultValueCellSize;
    return allocatedCellHolds(vk, fmt::vk::fixedSize + (nameRead ? nameLength : 0));
}

// Whether the data of the value record at `vk`, where they lie in a data
// cell, lie in an allocated cell that holds them or behind a big-data
// record. A dirty hive may hold a record whose data cell was freed or taken
// again by another record.
bool HiveReader::soundValueData(ImagePos vk) const
{
    const std::uint32_t dataType = *view.u32At(vk + fmt::vk::dataType);
    const std::uint32_t n = *view.u32At(vk + fmt::vk::dataSize) & 0xFFFF;
    if (dataType > lastKnownType || dataType == dwordType || n <= fmt::vk::inlineDataMax)
        return true;
    const ImagePos dataCell = hbinBase + *view.u32At(vk + fmt::vk::dataOffset);
    // Data of more than about 16 KB lie in segments that a "db" record lists;
    // the value reads on from that record, past its cell.
    if (view.u16At(dataCell + fmt::recordSignature) == fmt::sig2('d', 'b'))
        return true;
    return allocatedCellHolds(dataCell, fmt::cellData + (dataType == qwordType ? 8 : n));
}

// Whether `cell` is an allocated cell that lies in the image and is at least
// `length` bytes long, its size field included.
bool HiveReader::allocatedCellHolds(ImagePos cell, std::uint64_t length) const
{
    const std::int64_t cellSize = view.i32At(cell + fmt::cellSize).value_or(0);
    return cellSize < 0 && std::uint64_t(-cellSize) >= length && view.contains(cell, std::uint64_t(-cellSize));
}

// One row made from the value record at `vk`, drawing on the text budget
// of its kind; the name of a sound record costs none of it. A row made from
// a record already decoded for a row of the same kind shares that row's
// texts, where they can be long enough to be kept.
REGVALUENODE *HiveReader::valueRow(ImagePos vk, RowKind kind, bool soundRecord)
{
    auto *row = new REGVALUENODE;
    const std::uint32_t dataType = *view.u32At(vk + fmt::vk::dataType);
    row->type = valueTypeText(dataType);
    // A name takes at most a character a byte; numbers take at most 20.
    const std::uint32_t n = *view.u32At(vk + fmt::vk::dataSize) & 0xFFFF;
    const std::uint64_t dataChars = dataType > lastKnownType ? 0
                                  : dataType == dwordType  ? 20
                                                           : dataCharsAtMost(dataForm(dataType, n), n);
    const std::uint64_t sharedFrom = kind == RowKind::sound ? minSharedChars : minSharedCharsUnsound;
    const std::uint64_t key =
        *view.u16At(vk + fmt::vk::nameLength) + dataChars >= sharedFrom ? valueRecordKey(vk, std::uint64_t(kind)) : 0;
    if (key) {
        if (const REGVALUENODE *known = decoded.find(key)) {
            row->name = known->name;
            row->data = known->data;
            return row;
        }
    }
    std::uint64_t &budget = budgetsFor(kind).text;
    row->name = valueName(vk, budget, soundRecord);
    setDataText(row, vk, dataType, budget);
    // Kept even where the budget cut it: budgets only shrink, so decoding
    // the record again for a row of this kind would meet a smaller one.
    if (key)
        decoded.insert(key, row);
    return row;
}

void HiveReader::parseValues(ImagePos nk, PREGTREENODE node)
{
    parseValues(nk, node, !soundKey(nk));
}

// Every row of a damaged key draws on the damaged budgets; a sound key's
// rows draw on the sound budgets or, where the value record or its data
// are not sound, on the budgets of their kind.
void HiveReader::parseValues(ImagePos nk, PREGTREENODE node, bool damagedKey)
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
    std::uint64_t &reads = budgetsFor(damagedKey).valueEntryReads;
    const std::uint64_t entries = std::min(view.bytesAt(first, std::uint64_t(count) * 4).size / 4, reads);
    reads -= entries;
    const auto rowsLeft = [&] {
        return damagedKey ? damagedBudgets.rows
                          : soundBudgets.rows + unsoundDataBudgets.rows + unsoundRecordBudgets.rows;
    };
    node->values.reserve(node->values.size() + std::min(entries, rowsLeft()));
    for (std::uint64_t i = 0; i < entries && rowsLeft() > 0; ++i) {
        const ImagePos vk = hbinBase + *view.u32At(first + i * 4);
        if (!view.contains(vk, fmt::vk::fixedSize))
            continue;
        const bool soundRecord = soundValueRecord(vk);
        const RowKind kind = damagedKey           ? RowKind::damagedKey
                           : !soundRecord         ? RowKind::unsoundRecord
                           : soundValueData(vk)   ? RowKind::sound
                                                  : RowKind::unsoundData;
        std::uint64_t &rows = budgetsFor(kind).rows;
        if (rows == 0)
            continue;
        --rows;
        node->values.push_back(valueRow(vk, kind, soundRecord));
    }
}
