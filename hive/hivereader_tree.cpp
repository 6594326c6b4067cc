#include "hivereader.h"

#include "hiveformat.h"

#include <algorithm>

namespace fmt = hiveformat;

void HiveReader::parse()
{
    if (!file.is_open())
        return;
    buildTree();
}

void HiveReader::buildTree()
{
    freeTree();
    startBudgets();
    rootNode = new REGTREENODE;
    keyPath.clear();
    parseNK(rootCell, rootNode, !soundKey(rootCell));
    decoded.clear();
}

// Whether the key record at `nk` is laid out as the format writes one: an
// "nk" record in an allocated cell that holds its name. A subkey list that
// names zeroed or foreign bytes almost never meets one.
bool HiveReader::soundKey(ImagePos nk) const
{
    return view.u16At(nk + fmt::recordSignature) == fmt::sig2('n', 'k')
        && allocatedCellHolds(nk, fmt::nk::fixedSize + view.u16At(nk + fmt::nk::nameLength).value_or(0));
}

// A key named by several lists is walked under each of them, as each list
// says; only a key that already lies on the path from the root (a cycle) is
// passed over, and the tree goes no deeper than 512 levels. What lists shared
// over and over can multiply is bounded by the key budgets: once one is
// spent, the walk makes no further keys of its kind. A key that is not sound,
// and every key below it, is `damaged` and draws on the damaged budgets.
void HiveReader::parseNK(ImagePos nk, PREGTREENODE node, bool damaged)
{
    Budgets &budgets = budgetsFor(damaged);
    node->name = keyName(nk, budgets.text);
    node->time = lastWriteTimeText(nk);
    parseValues(nk, node, damaged);

    if (keyPath.size() + 1 >= std::size_t(fmt::maxKeyDepth))
        return;
    const std::uint32_t subkeyListOffset = *view.u32At(nk + fmt::nk::subkeyListOffset);
    if (subkeyListOffset == fmt::noOffset)
        return;

    std::vector<std::uint32_t> offsets;
    collectSubkeys(hbinBase + subkeyListOffset, offsets, true, budgets.subkeyEntries);
    keyPath.push_back(nk);
    for (std::uint32_t offset : offsets) {
        const ImagePos child = hbinBase + offset;
        if (std::find(keyPath.begin(), keyPath.end(), child) != keyPath.end())
            continue;
        const bool childDamaged = damaged || !soundKey(child);
        std::uint64_t &keys = budgetsFor(childDamaged).keys;
        if (keys == 0)
            continue;
        --keys;
        auto *childNode = new REGTREENODE;
        childNode->parent = node;
        node->children.push_back(childNode);
        parseNK(child, childNode, childDamaged);
    }
    keyPath.pop_back();
}

// Appends the cell offsets of the key records that the subkey list at `list`
// names, in list order, passing over entries whose record does not lie in
// the image. An "ri" list names further lists, whose keys are taken list
// after list; an "ri" met inside an "ri" is not followed.
void HiveReader::collectSubkeys(ImagePos list, std::vector<std::uint32_t> &offsets,
                                bool followIndexRoot, std::uint64_t &entryBudget)
{
    const auto signature = view.u16At(list + fmt::recordSignature);
    const auto count = view.u16At(list + fmt::list::count);
    if (!signature || !count)
        return;

    std::uint64_t entryWidth;
    if (*signature == fmt::sig2('l', 'f') || *signature == fmt::sig2('l', 'h'))
        entryWidth = 8;
    else if (*signature == fmt::sig2('l', 'i') || *signature == fmt::sig2('r', 'i'))
        entryWidth = 4;
    else
        return;
    const bool indexRoot = *signature == fmt::sig2('r', 'i');
    if (indexRoot && !followIndexRoot)
        return;

    const ImagePos first = list + fmt::list::entries;
    for (std::uint64_t i = 0; i < *count && entryBudget > 0; ++i) {
        --entryBudget;
        const auto offset = view.u32At(first + i * entryWidth);
        if (!offset)
            break;  // the list runs past the end of the image
        if (indexRoot) {
            collectSubkeys(hbinBase + *offset, offsets, false, entryBudget);
            continue;
        }
        if (view.contains(hbinBase + *offset, fmt::nk::fixedSize))
            offsets.push_back(*offset);
    }
}
