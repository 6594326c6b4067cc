#include "hivereader.h"

#include "hiveformat.h"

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
    placedKeys.assign(view.size(), false);
    readLists.assign(view.size(), false);
    placedKeys[rootCell] = true;
    parseNK(rootCell, rootNode, 1);
}

void HiveReader::parseNK(ImagePos nk, PREGTREENODE node, int depth)
{
    node->name = keyName(nk);
    node->time = lastWriteTimeText(nk);
    parseValues(nk, node);

    if (depth >= fmt::maxKeyDepth)
        return;
    const std::uint32_t subkeyListOffset = *view.u32At(nk + fmt::nk::subkeyListOffset);
    if (subkeyListOffset == fmt::noOffset)
        return;

    std::vector<std::uint32_t> offsets;
    collectSubkeys(hbinBase + subkeyListOffset, offsets, true);
    node->children.reserve(offsets.size());
    for (std::uint32_t offset : offsets) {
        auto *child = new REGTREENODE;
        child->parent = node;
        node->children.push_back(child);
        parseNK(hbinBase + offset, child, depth + 1);
    }
}

// Appends the cell offsets of the key records that the subkey list at `list`
// names, in list order. An "ri" list names further lists, whose keys are
// taken list after list; an "ri" met inside an "ri" is not followed.
//
// A key is placed in the tree at most once: an entry that names a key already
// placed, or one whose record does not lie in the image, is passed over. This
// bounds the tree by the number of key records in the file, where shared
// subtrees or a cycle back to an ancestor would otherwise multiply it. For the
// same reason a list is read only once: a second reading could place nothing.
void HiveReader::collectSubkeys(ImagePos list, std::vector<std::uint32_t> &offsets,
                                bool followIndexRoot)
{
    if (list >= readLists.size() || readLists[list])
        return;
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
    readLists[list] = true;

    const ImagePos first = list + fmt::list::entries;
    for (std::uint64_t i = 0; i < *count && subkeyEntryBudget > 0; ++i) {
        --subkeyEntryBudget;
        const auto offset = view.u32At(first + i * entryWidth);
        if (!offset)
            break;  // the list runs past the end of the image
        if (indexRoot) {
            collectSubkeys(hbinBase + *offset, offsets, false);
            continue;
        }
        const ImagePos child = hbinBase + *offset;
        if (!view.contains(child, fmt::nk::fixedSize) || placedKeys[child])
            continue;
        placedKeys[child] = true;
        offsets.push_back(*offset);
    }
}
