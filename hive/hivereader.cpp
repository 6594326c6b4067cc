#include "hivereader.h"

#include "hiveformat.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

// Under AddressSanitizer the image comes from the heap, whose red zones catch
// any read past its end; a mapping of its own would hide such a read.
#if defined(__SANITIZE_ADDRESS__)
#define KORVELLE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVELLE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__linux__) && !defined(KORVELLE_ADDRESS_SANITIZER)
#define KORVELLE_IMAGE_MAPPING 1
#include <sys/mman.h>
#endif

namespace fmt = hiveformat;

namespace {

// The format's offsets are 32-bit: a file of 4 GiB or more cannot be a hive,
// and its length would not fit the 32-bit count the offsets are made for.
constexpr std::uint64_t maxImageSize = 0xFFFFFFFFull;

constexpr std::uint64_t minTextBudget = 1ull << 20;

// Sound keys one build may make, per key record the file could hold.
constexpr std::uint64_t soundKeysPerRecord = 3;

// 255 characters, the longest key name Windows writes, as UTF-16.
constexpr std::uint64_t maxFreeNameBytes = 2 * 255;

}  // namespace

// UTF-16 text from the image: the units are copied out first, so that Qt's
// conversion never reads a misaligned or aliased unit. An odd last byte is
// not part of the text.
QString HiveReader::utf16Text(ImageView::Bytes bytes)
{
    const int units = static_cast<int>(bytes.size / 2);
    QVarLengthArray<ushort, 256> copy(units);
    if (units > 0)
        std::memcpy(copy.data(), bytes.data, static_cast<std::size_t>(units) * 2);
    return QString::fromUtf16(copy.constData(), units);
}

QString HiveReader::utf8Text(ImageView::Bytes bytes)
{
    return QString::fromUtf8(bytes.data, static_cast<int>(bytes.size));
}

HiveReader::HiveReader() = default;

HiveReader::~HiveReader()
{
    close();
    freeTree();
}

bool HiveReader::open(const char *path)
{
    // A second open starts afresh: the earlier image and tree go first.
    close();
    freeImage();
    freeTree();

    // Only a regular file can be a hive; opening a named pipe or a device
    // would wait for a writer or read without end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), error)) {
        file.setstate(std::ios::failbit);
        return false;
    }
    file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;

    const auto fail = [this] {
        file.close();
        freeImage();
        return false;
    };

    file.seekg(0, std::ios::beg);
    const std::streamoff start = file.tellg();
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (start < 0 || end < start)
        return fail();
    const std::uint64_t length = static_cast<std::uint64_t>(end - start);
    // Shorter than the base block, the file holds no root key or hive bins.
    if (length < fmt::baseBlockSize || length > maxImageSize)
        return fail();

    buffer = allocateImage(length);
    if (!buffer)
        return fail();
    file.read(buffer.get(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(file.gcount()) != length)
        return fail();
    view = ImageView(buffer.get(), length);
    startBudgets();

    if (view.u32At(fmt::signature) != fmt::regfSignature)
        return fail();

    hbinBase = fmt::baseBlockSize;
    hbinEnd = hbinBase + *view.u32At(fmt::hiveBinsDataSize);
    rootCell = hbinBase + *view.u32At(fmt::rootCellOffset);
    if (!view.contains(rootCell, fmt::nk::fixedSize))
        return fail();
    return true;
}

// On Linux the image is a mapping of its own, backed by huge pages where the
// system allows: a large hive is then faulted in a few hundred times rather
// than once per 4 KiB page, which on some machines costs more than reading it.
std::unique_ptr<char, HiveReader::ImageRelease> HiveReader::allocateImage(std::uint64_t size)
{
#ifdef KORVELLE_IMAGE_MAPPING
    constexpr std::uint64_t hugePage = 2u << 20;
    const std::uint64_t mappingSize = size + hugePage;
    void *mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return {nullptr, ImageRelease()};
    const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
    madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
    return {reinterpret_cast<char *>(start), ImageRelease(mapping, mappingSize)};
#else
    return {new (std::nothrow) char[size], ImageRelease()};
#endif
}

void HiveReader::ImageRelease::operator()(char *image) const
{
#ifdef KORVELLE_IMAGE_MAPPING
    (void)image;
    munmap(mapping, mappingSize);
#else
    delete[] image;
#endif
}

bool HiveReader::close()
{
    if (!file.is_open())
        return true;
    file.close();
    freeImage();
    return !file.is_open();
}

void HiveReader::freeImage()
{
    buffer.reset();
    view = ImageView();
    hbinBase = rootCell = hbinEnd = 0;
}

void HiveReader::startBudgets()
{
    const std::uint64_t size = view.size();
    // A key record takes at least its fixed part: these are a few times the
    // keys the file can hold, which only lists shared over and over reach.
    soundBudgets.keys = soundKeysPerRecord * (size / fmt::nk::fixedSize);
    damagedBudgets.keys = size / fmt::nk::fixedSize;
    // A value-list entry takes 4 bytes and names a record of at least 24,
    // so a hive's own lists hold far fewer rows than this. Entries are read
    // on past the rows a budget still allows, to find the sound records of a
    // list among damaged ones; the reads have a bound of their own.
    for (Budgets *budgets : {&soundBudgets, &unsoundDataBudgets, &unsoundRecordBudgets, &damagedBudgets}) {
        budgets->subkeyEntries = size / 4;
        budgets->valueEntryReads = 4 * size;
        budgets->rows = size / 8;
    }
    // Data of values stored as big data are read from their first cell on,
    // so a real hive may decode somewhat more than its size; allow for it.
    // Data whose cell was freed or reused are read as far as the record
    // says, as much as a hive's own data.
    soundBudgets.text = std::max<std::uint64_t>(size * 4, minTextBudget);
    unsoundDataBudgets.text = soundBudgets.text;
    unsoundRecordBudgets.text = std::max<std::uint64_t>(size, minTextBudget);
    damagedBudgets.text = unsoundRecordBudgets.text;
    // A deleted key's walk passes a few parents, and keys that share them
    // find the rest of their path kept; only a crafted chain, such as a long
    // cycle under every key, needs more steps than this.
    parentStepBudget = size / 2;
}

HiveReader::Budgets &HiveReader::budgetsFor(RowKind kind)
{
    switch (kind) {
    case RowKind::sound:
        return soundBudgets;
    case RowKind::unsoundData:
        return unsoundDataBudgets;
    case RowKind::unsoundRecord:
        return unsoundRecordBudgets;
    case RowKind::damagedKey:
        break;
    }
    return damagedBudgets;
}

// Up to `length` bytes from `pos`, cut at the end of the image and where the
// budget runs out; `whole` turns false when the budget cut them.
ImageView::Bytes HiveReader::takeText(std::uint64_t &budget, ImagePos pos, std::uint64_t length,
                                      bool &whole) const
{
    const std::uint64_t inImage = view.bytesAt(pos, length).size;
    const ImageView::Bytes bytes = view.bytesAt(pos, std::min(inImage, budget));
    if (bytes.size < inImage)
        whole = false;
    budget -= bytes.size;
    return bytes;
}

// A name's bytes. With `exempt`, the first `maxFreeNameBytes` cost no
// budget: the longest name Windows writes, so that however large other
// records were, every key and sound value record keeps such a name whole.
ImageView::Bytes HiveReader::nameBytes(ImagePos pos, std::uint64_t length, std::uint64_t &budget,
                                       bool exempt) const
{
    const std::uint64_t free = exempt ? std::min(length, maxFreeNameBytes) : 0;
    const ImageView::Bytes head = view.bytesAt(pos, free);
    if (head.size < free)
        return head;  // the image ends inside the name
    bool whole = true;
    const ImageView::Bytes rest = takeText(budget, pos + free, length - free, whole);
    return {head.size ? head.data : rest.data, head.size + rest.size};
}

void HiveReader::freeTree()
{
    // Iterative, so that freeing never depends on the tree's depth.
    std::vector<PREGTREENODE> pending;
    if (rootNode)
        pending.push_back(rootNode);
    while (!pending.empty()) {
        PREGTREENODE node = pending.back();
        pending.pop_back();
        for (REGVALUENODE *row : node->values)
            delete row;
        pending.insert(pending.end(), node->children.begin(), node->children.end());
        delete node;
    }
    rootNode = nullptr;
}

QString HiveReader::hiveName() const
{
    if (!buffer)
        return QString();
    return utf16Text(view.bytesAt(fmt::fileName, fmt::fileNameUnits * 2));
}

QString HiveReader::keyName(ImagePos nk) const
{
    return keyName(nk, soundBudgets.text);
}

QString HiveReader::keyName(ImagePos nk, std::uint64_t &budget) const
{
    const std::uint16_t nameLength = view.u16At(nk + fmt::nk::nameLength).value_or(0);
    const ImageView::Bytes name = nameBytes(nk + fmt::nk::name, nameLength, budget, true);
    // Zero flags: a UTF-16 name. Any other value, whatever its bits: 8-bit.
    if (view.u16At(nk + fmt::nk::flags).value_or(0) == 0)
        return utf16Text(name);
    return utf8Text(name);
}

QString HiveReader::valueName(ImagePos vk) const
{
    return valueName(vk, soundBudgets.text, true);
}

QString HiveReader::valueName(ImagePos vk, std::uint64_t &budget, bool exempt) const
{
    const std::int64_t magnitude = std::llabs(view.i32At(vk + fmt::cellSize).value_or(0));
    if (magnitude == fmt::vk::defaultValueCellSize)
        return QStringLiteral("(Default)");
    const std::uint16_t nameLength = view.u16At(vk + fmt::vk::nameLength).value_or(0);
    const ImageView::Bytes name = nameBytes(vk + fmt::vk::name, nameLength, budget, exempt);
    if (view.u16At(vk + fmt::vk::flags).value_or(0) == 0)
        return utf16Text(name);
    if (magnitude > fmt::vk::defaultValueCellSize)
        return utf8Text(name);
    return QStringLiteral("error");
}

std::string HiveReader::byteToHex(char byte)
{
    static const char digits[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(byte);
    return std::string{digits[b >> 4], digits[b & 0x0F]};
}

HiveReader::ImagePos HiveReader::embeddedNamePos() const
{
    return buffer ? fmt::fileName : 0;
}

std::uint32_t HiveReader::rootCellOffset() const
{
    return buffer ? view.u32At(fmt::rootCellOffset).value_or(0) : 0;
}

std::uint32_t HiveReader::hiveBinsDataSize() const
{
    return buffer ? view.u32At(fmt::hiveBinsDataSize).value_or(0) : 0;
}

HiveReader::ImagePos HiveReader::cellAt(std::uint32_t cellOffset) const
{
    return buffer ? hbinBase + cellOffset : 0;
}

const char *HiveReader::image() const
{
    return buffer.get();
}

std::uint64_t HiveReader::imageSize() const
{
    return view.size();
}
