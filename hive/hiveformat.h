#pragma once

#include <cstdint>

// Positions of the fields that the reader uses. Positions inside records
// count from the start of the record's cell, its 4-byte size included;
// every offset stored in the hive is a cell offset, counted from the start
// of the hive bins area.
namespace hiveformat {

// Base block (file offsets).
constexpr std::uint64_t baseBlockSize = 0x1000;
constexpr std::uint64_t signature = 0x00;           // "regf"
constexpr std::uint64_t rootCellOffset = 0x24;
constexpr std::uint64_t hiveBinsDataSize = 0x28;
constexpr std::uint64_t fileName = 0x30;             // 32 UTF-16 units
constexpr int fileNameUnits = 32;
constexpr std::uint32_t regfSignature = 0x66676572;  // "regf" read as a u32

// Hive bin header.
constexpr std::uint64_t hbinHeaderSize = 0x20;
constexpr std::uint32_t hbinSignature = 0x6E696268;  // "hbin" read as a u32

// Every cell.
constexpr std::uint64_t cellSize = 0x00;
constexpr std::uint64_t cellAlignment = 8;

// Every record: its two signature bytes follow the cell size.
constexpr std::uint64_t recordSignature = 0x04;

// Key record, "nk".
namespace nk {
constexpr std::uint64_t flags = 0x06;
constexpr std::uint64_t lastWriteTime = 0x08;
constexpr std::uint64_t parentOffset = 0x14;
constexpr std::uint64_t subkeyListOffset = 0x20;
constexpr std::uint64_t valueCount = 0x28;
constexpr std::uint64_t valueListOffset = 0x2C;
constexpr std::uint64_t nameLength = 0x4C;
constexpr std::uint64_t name = 0x50;
constexpr std::uint64_t fixedSize = 0x50;
constexpr std::uint16_t rootFlagsMask = 0xFF7F;  // bit 0x0080 may be either way
constexpr std::uint16_t rootFlags = 0x002C;
}  // namespace nk

// Value record, "vk".
namespace vk {
constexpr std::uint64_t nameLength = 0x06;
constexpr std::uint64_t dataSize = 0x08;
constexpr std::uint64_t dataOffset = 0x0C;
constexpr std::uint64_t dataType = 0x10;
constexpr std::uint64_t flags = 0x14;
constexpr std::uint64_t name = 0x18;
constexpr std::uint64_t fixedSize = 0x18;
constexpr std::uint32_t defaultValueCellSize = 24;  // a vk without a name
constexpr std::uint32_t inlineDataMax = 4;
}  // namespace vk

// Subkey lists ("lf", "lh", "li", "ri").
namespace list {
constexpr std::uint64_t count = 0x06;
constexpr std::uint64_t entries = 0x08;
}  // namespace list

// Value lists and data cells: entries and data begin behind the cell size.
constexpr std::uint64_t valueListEntries = 0x04;
constexpr std::uint64_t cellData = 0x04;

// Absent list.
constexpr std::uint32_t noOffset = 0xFFFFFFFF;

// The format's own limit on key depth; it also bounds the recursion of the
// tree walk and of the views that show the tree.
constexpr int maxKeyDepth = 512;

// Two signature bytes as they lie in the file, compared byte by byte.
constexpr std::uint16_t sig2(char first, char second)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(first) |
                                      (static_cast<unsigned char>(second) << 8));
}

// A record's fixed part plus its name, rounded up to the cell alignment.
constexpr std::uint64_t nkRecordSize(std::uint16_t nameLength)
{
    return (nk::name + nameLength + 7) & ~std::uint64_t(7);
}
constexpr std::uint64_t vkRecordSize(std::uint16_t nameLength)
{
    return (vk::name + nameLength + 7) & ~std::uint64_t(7);
}

}  // namespace hiveformat
