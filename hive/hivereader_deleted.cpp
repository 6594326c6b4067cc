#include "hivereader.h"

#include "hiveformat.h"

#include <algorithm>
#include <cstdio>

namespace fmt = hiveformat;

namespace {

// A deleted key's parent walk passes at most this many parents, the format's
// own depth limit; a longer chain can only be a damaged or crafted one.
constexpr std::size_t maxParents = fmt::maxKeyDepth;

// Parents with longer names end the walk; the limit counts bytes as stored.
constexpr std::uint16_t maxParentNameLength = 30;

bool hasRootFlags(std::uint16_t flags)
{
    return (flags & fmt::nk::rootFlagsMask) == fmt::nk::rootFlags;
}

}  // namespace

void HiveReader::parseDeleted()
{
    if (!buffer)
        return;
    freeTree();
    startBudgets();
    pathsThrough.clear();
    parentWalkOf.clear();
    decoded.clear();
    rootNode = new REGTREENODE;
    rootNode->deleted = true;
    rootNode->name = QStringLiteral("deleted-") + hiveName();

    // The pass ends at the end of the hive bins area or of the image, whichever
    // comes first; a cell size that would carry it further ends it too.
    const ImagePos end = std::min<ImagePos>(hbinEnd, view.size());
    ImagePos p = hbinBase;
    while (p < end) {
        const auto head = view.u32At(p);
        if (!head)
            break;
        if (*head == fmt::hbinSignature) {
            p += fmt::hbinHeaderSize;
            continue;
        }
        const std::int32_t cellSize = *view.i32At(p);
        if (cellSize < 0) {
            p += -static_cast<std::int64_t>(cellSize);
        } else if (cellSize == 0) {
            // A zero size would hold the pass in place: step over one cell
            // alignment instead, so one damaged cell hides nothing behind it.
            p += fmt::cellAlignment;
        } else {
            scanFreeCell(p);
            p += static_cast<std::uint32_t>(cellSize);
        }
    }
    pathsThrough.clear();
    parentWalkOf.clear();
    decoded.clear();
}

void HiveReader::scanFreeCell(ImagePos cell)
{
    const std::int32_t cellSize = *view.i32At(cell);
    if (cellSize == 8)
        return;
    const ImagePos cellEnd = cell + static_cast<std::uint32_t>(cellSize);
    ImagePos r = cell;
    while (r < cellEnd) {
        const auto signature = view.u16At(r + fmt::recordSignature);
        if (signature == fmt::sig2('n', 'k')) {
            if (!view.contains(r, fmt::nk::fixedSize))
                return;
            parseDeletedNK(r);
            r += fmt::nkRecordSize(*view.u16At(r + fmt::nk::nameLength));
        } else if (signature == fmt::sig2('v', 'k')) {
            if (!view.contains(r, fmt::vk::fixedSize))
                return;
            parseDeletedVK(r);
            r += fmt::vkRecordSize(*view.u16At(r + fmt::vk::nameLength));
        } else {
            return;
        }
    }
}

void HiveReader::parseDeletedNK(ImagePos nk)
{
    const QString time = lastWriteTimeText(nk);
    if (time.isEmpty())
        return;

    auto *row = new REGVALUENODE;
    row->type = QStringLiteral("NK");
    row->name = keyName(nk);
    row->time = time;
    row->data = QString("");
    row->owner = rootNode;
    row->dir = parentPath(nk);

    // The line ends at the first NUL of the converted text.
    const QByteArray line = row->dir.toLocal8Bit();
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    rootNode->values.push_back(row);
}

// "root", then the names of the key's ancestors from the highest one down to
// its direct parent. The walk stops at a key with the root flags, at a name
// longer than 30 bytes, at a parent outside the image, at a parent already
// passed (a cycle), and after the format's depth limit.
//
// Deleted keys often share their parents, so the path through each parent
// whose walk ended at the root flags, a long name or the image's end is kept
// for the rest of the scan: those walks do not depend on where they began,
// as long as the depth limit is not reached on the way.
QString HiveReader::parentPath(ImagePos nk)
{
    if (hasRootFlags(*view.u16At(nk + fmt::nk::flags)))
        return QStringLiteral("root");

    std::vector<ImagePos> passed;
    std::vector<QString> names;
    ++parentWalks;
    const PathThrough *known = nullptr;
    bool walkEnded = false;  // at the root flags, a long name or the image's end
    ImagePos p = hbinBase + *view.u32At(nk + fmt::nk::parentOffset);
    while (passed.size() < maxParents && parentStepBudget > 0) {
        --parentStepBudget;
        if (!view.contains(p, fmt::nk::fixedSize)) {
            walkEnded = true;
            break;
        }
        const auto path = pathsThrough.find(p);
        if (path != pathsThrough.end() && path->second.names + names.size() <= maxParents) {
            known = &path->second;
            break;
        }
        std::uint64_t &lastWalk = parentWalkOf[p];
        if (lastWalk == parentWalks)
            break;
        lastWalk = parentWalks;
        passed.push_back(p);
        if (hasRootFlags(*view.u16At(p + fmt::nk::flags))
            || *view.u16At(p + fmt::nk::nameLength) > maxParentNameLength) {
            walkEnded = true;
            break;
        }
        names.push_back(keyName(p));
        p = hbinBase + *view.u32At(p + fmt::nk::parentOffset);
    }

    QString dir = known ? known->text : QStringLiteral("root");
    std::size_t depth = known ? known->names : 0;
    for (std::size_t i = names.size(); i-- > 0;) {
        dir += QLatin1Char('/') + names[i];
        ++depth;
        if (known || walkEnded)
            pathsThrough[passed[i]] = PathThrough{dir, depth};
    }
    return dir;
}

void HiveReader::parseDeletedVK(ImagePos vk)
{
    if (*view.i32At(vk + fmt::cellSize) < static_cast<std::int32_t>(fmt::vk::defaultValueCellSize))
        return;
    const QString name = valueName(vk);
    if (name == QLatin1String("error"))
        return;

    auto *row = new REGVALUENODE;
    row->name = name;
    row->owner = rootNode;
    const std::uint32_t dataType = *view.u32At(vk + fmt::vk::dataType);
    const QString typeText = valueTypeText(dataType);
    if (typeText.isNull()) {
        row->type = QStringLiteral("VK-invalid");
    } else {
        row->type = QStringLiteral("VK-") + typeText;
        const std::uint32_t n = *view.u32At(vk + fmt::vk::dataSize) & 0xFFFF;
        const std::uint32_t dataOffset = *view.u32At(vk + fmt::vk::dataOffset);
        const bool inDataCell = dataType != 4 && n > fmt::vk::inlineDataMax;
        // Data whose cell lies beyond the hive bins area, or has been taken
        // again by another record, are shown as covered.
        bool covered = false;
        if (inDataCell) {
            const auto dataCellSize = view.i32At(hbinBase + dataOffset + fmt::cellSize);
            covered = hbinBase + dataOffset > hbinEnd || !dataCellSize || *dataCellSize < 0;
        }
        if (covered)
            row->data = QStringLiteral("<covered>");
        else
            setDataText(row, vk, dataType, soundBudgets.text);
    }
    rootNode->values.push_back(row);
}
