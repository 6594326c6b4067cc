#pragma once

#include "imageview.h"
#include "regtree.h"

#include <QString>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Reader of one offline registry hive file. `open` reads the file whole into
// memory; `parse` builds the key tree of normal mode and `parseDeleted` the
// single root of the records recovered from free cells. The reader owns the
// tree under `rootNode` and frees it when destroyed.
//
// Positions into the image (`hbinBase`, `rootCell`, `hbinEnd` and the record
// positions the walks pass around) are byte offsets from the image's start,
// so that an offset from the file can never form a pointer outside it.
class HiveReader
{
public:
    using ImagePos = std::uint64_t;

    HiveReader();
    ~HiveReader();
    HiveReader(const HiveReader &) = delete;
    HiveReader &operator=(const HiveReader &) = delete;

    bool open(const char *path);
    bool close();

    void parse();
    void parseDeleted();

    QString hiveName() const;
    QString keyName(ImagePos nk) const;
    QString valueName(ImagePos vk) const;
    static std::string byteToHex(char byte);
    // `lastWriteTime` points at the eight bytes of a FILETIME.
    static QString fileTimeToString(const char *lastWriteTime);

    void parseValues(ImagePos nk, PREGTREENODE node);

    // Where things lie while the file is open; zero or no position otherwise.
    ImagePos embeddedNamePos() const;
    std::uint32_t rootCellOffset() const;
    std::uint32_t hiveBinsDataSize() const;
    ImagePos cellAt(std::uint32_t cellOffset) const;
    const char *image() const;
    std::uint64_t imageSize() const;

    PREGTREENODE rootNode = nullptr;

private:
    void buildTree();
    void parseNK(ImagePos nk, PREGTREENODE node, int depth);
    void collectSubkeys(ImagePos list, std::vector<std::uint32_t> &offsets, bool followIndexRoot);
    void startBudgets();

    void scanFreeCell(ImagePos cell);
    void parseDeletedNK(ImagePos nk);
    void parseDeletedVK(ImagePos vk);
    QString parentPath(ImagePos nk);

    static QString utf16Text(ImageView::Bytes bytes);
    static QString utf8Text(ImageView::Bytes bytes);
    static QString valueTypeText(std::uint32_t dataType);
    QString dataText(ImagePos vk, std::uint32_t dataType);
    QString lastWriteTimeText(ImagePos nk) const;

    void freeTree();
    void freeImage();

    // Frees the image the way `allocateImage` got it.
    struct ImageRelease
    {
        ImageRelease() : mapping(nullptr), mappingSize(0) {}
        ImageRelease(void *mapping, std::uint64_t mappingSize) : mapping(mapping), mappingSize(mappingSize) {}
        void operator()(char *image) const;
        void *mapping;
        std::uint64_t mappingSize;
    };
    static std::unique_ptr<char, ImageRelease> allocateImage(std::uint64_t size);

    std::ifstream file;
    std::unique_ptr<char, ImageRelease> buffer;
    ImagePos hbinBase = 0;
    ImagePos rootCell = 0;
    ImagePos hbinEnd = 0;
    ImageView view;
    std::vector<bool> placedKeys;  // image positions of keys already in the tree
    std::vector<bool> readLists;   // image positions of subkey lists already read

    // During a scan of free cells, by the position of a parent record: the
    // path of any deleted key directly below it, and how many names it holds.
    struct PathThrough
    {
        QString text;
        std::size_t names;
    };
    std::unordered_map<ImagePos, PathThrough> pathsThrough;
    // The parent walk that last passed each position, to see a cycle at once.
    std::unordered_map<ImagePos, std::uint64_t> parentWalkOf;
    std::uint64_t parentWalks = 0;

    // What one build may take from the image. A well-formed hive keeps its
    // lists, names and data in cells of their own, so it never comes near
    // these; they stop a crafted file whose records all name the same large
    // list, name or data from growing a tree far larger than itself. Texts
    // past the budget are cut, as at the end of the image.
    std::uint64_t subkeyEntryBudget = 0;
    std::uint64_t valueEntryBudget = 0;
    std::uint64_t parentStepBudget = 0;
    mutable std::uint64_t textBudget = 0;
    ImageView::Bytes textBytes(ImagePos pos, std::uint64_t length) const;
};
