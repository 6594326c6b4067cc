#pragma once

#include "decodedtexts.h"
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
    void parseNK(ImagePos nk, PREGTREENODE node, bool damaged);
    void collectSubkeys(ImagePos list, std::vector<std::uint32_t> &offsets, bool followIndexRoot,
                        std::uint64_t &entryBudget);
    void startBudgets();

    // What a value row is made from, which decides the budgets it draws on.
    enum class RowKind : std::uint64_t { sound, unsoundData, unsoundRecord, damagedKey };

    bool soundKey(ImagePos nk) const;
    bool soundValueRecord(ImagePos vk) const;
    bool soundValueData(ImagePos vk) const;
    bool allocatedCellHolds(ImagePos cell, std::uint64_t length) const;
    void parseValues(ImagePos nk, PREGTREENODE node, bool damagedKey);
    REGVALUENODE *valueRow(ImagePos vk, RowKind kind, bool soundRecord);

    void scanFreeCell(ImagePos cell);
    void parseDeletedNK(ImagePos nk);
    void parseDeletedVK(ImagePos vk);
    QString parentPath(ImagePos nk);

    static QString utf16Text(ImageView::Bytes bytes);
    static QString utf8Text(ImageView::Bytes bytes);
    static QString valueTypeText(std::uint32_t dataType);
    QString keyName(ImagePos nk, std::uint64_t &budget) const;
    QString valueName(ImagePos vk, std::uint64_t &budget, bool exempt) const;
    void setDataText(REGVALUENODE *row, ImagePos vk, std::uint32_t dataType, std::uint64_t &budget);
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

    // The key records from the root down to the key being walked: a list
    // entry naming one of them would lead round a cycle.
    std::vector<ImagePos> keyPath;
    DecodedTexts decoded;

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

    // What one build may take from the image, sized by the file so that a
    // hive whose records do not overlap never comes near them. They stop a
    // crafted or damaged file whose lists name the same records, lists or
    // data over and over from growing a tree far larger than itself.
    //
    // Keys that are not laid out as the format writes them (see `soundKey`),
    // and every key below such a key, draw on budgets of their own, so that
    // a damaged key's subkeys and rows, however many, never take what the
    // hive's sound keys need. A sound key's rows have three kinds of budget:
    // rows made from records laid out as the format writes them (see
    // `soundValueRecord` and `soundValueData`); rows whose record is, but
    // whose data cell was freed or taken again, as in a dirty hive; and rows
    // read from records that are not, which a list naming foreign bytes
    // gives. What one kind reads never cuts the rows of another. Names of up
    // to 255 characters of keys and of sound value records are decoded
    // outside the text budgets, so no such name is lost because other
    // records were large.
    struct Budgets
    {
        std::uint64_t keys = 0;
        std::uint64_t subkeyEntries = 0;
        std::uint64_t valueEntryReads = 0;
        std::uint64_t rows = 0;
        std::uint64_t text = 0;  // bytes of the image still to decode into texts
    };
    mutable Budgets soundBudgets;
    Budgets unsoundDataBudgets;    // rows and text only
    Budgets unsoundRecordBudgets;  // rows and text only
    Budgets damagedBudgets;
    Budgets &budgetsFor(bool damagedKey) { return damagedKey ? damagedBudgets : soundBudgets; }
    Budgets &budgetsFor(RowKind kind);
    std::uint64_t parentStepBudget = 0;
    ImageView::Bytes takeText(std::uint64_t &budget, ImagePos pos, std::uint64_t length, bool &whole) const;
    ImageView::Bytes nameBytes(ImagePos pos, std::uint64_t length, std::uint64_t &budget, bool exempt) const;
};
