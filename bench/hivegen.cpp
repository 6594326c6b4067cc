// Writes a large synthetic hive for the benchmark: about 200,000 keys and
// 1,000,000 values of every type 0 to 11, a few keys with thousands of
// subkeys (so that "ri" lists over "lf", "lh" and "li" leaves appear), and,
// with --deleted, the same hive with a share of its keys and values freed
// the way Windows leaves them: the records stay in place, their cells'
// sizes turn positive and the lists no longer name them.
//
// The layout is what libhivex and Windows expect: a base block with a valid
// checksum, then 4 KiB hive bins (larger only for a cell that needs it),
// each filled exactly with cells, a free cell taking the tail of every bin.
// Everything comes from a fixed seed, so the same command writes the same
// bytes every time.
//
// Usage: hivegen [--deleted PERCENT] OUTPUT

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kKeyCount = 200000;
constexpr std::uint32_t kValueCount = 1000000;
constexpr std::uint32_t kMostValues = 10000;  // one key carries this many
constexpr std::uint32_t kMaxDepth = 14;
// Windows splits a subkey list beyond about a thousand entries into leaves
// under an "ri"; its leaves hold a few hundred entries each.
constexpr std::size_t kLeafMax = 1000;
constexpr std::size_t kRiLeafSize = 512;
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kBinHeader = 0x20;
constexpr std::uint32_t kNoOffset = 0xFFFFFFFF;
// Data longer than this would need a "db" record in format 1.5; stay below.
constexpr std::uint32_t kMaxDataCell = 16000;

class Rng
{
public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        // xorshift64*: small, fast and the same on every platform.
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 0x2545F4914F6CDD1DULL;
    }
    std::uint32_t below(std::uint32_t n) { return n ? std::uint32_t(next() % n) : 0; }
    std::uint32_t range(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

private:
    std::uint64_t m_state;
};

struct Value
{
    std::uint8_t type = 0;
    bool utf16Name = false;
    bool deleted = false;
    bool dataKept = false;  // a deleted value's data cell taken again by another record
    std::uint32_t nameId = 0;
    std::uint32_t size = 0;
};

struct Key
{
    std::uint32_t parent = 0;
    std::uint32_t depth = 0;
    std::uint32_t firstValue = 0;
    std::uint32_t valueCount = 0;
    bool utf16Name = false;
    bool deleted = false;
    bool fixedFanOut = false;  // a wide key: no random children added
    std::uint64_t lastWriteTime = 0;
    std::string name;
    std::vector<std::uint32_t> children;
};

const char *const kWords[] = {"Microsoft", "Windows", "CurrentVersion", "Explorer", "Services", "Control",
                              "Classes", "Software", "Policies", "Network", "Devices", "Shell",
                              "Parameters", "Enum", "Setup", "Settings", "Cache", "Profile",
                              "Drivers", "Components", "Run", "Uninstall", "Interfaces", "Linkage"};
constexpr std::uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

void put16(std::vector<std::uint8_t> &b, std::size_t pos, std::uint16_t v)
{
    b[pos] = std::uint8_t(v);
    b[pos + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t> &b, std::size_t pos, std::uint32_t v)
{
    put16(b, pos, std::uint16_t(v));
    put16(b, pos + 2, std::uint16_t(v >> 16));
}
void put64(std::vector<std::uint8_t> &b, std::size_t pos, std::uint64_t v)
{
    put32(b, pos, std::uint32_t(v));
    put32(b, pos + 4, std::uint32_t(v >> 32));
}

// A name as the format stores it: 8-bit ("compressed") or UTF-16LE. The
// UTF-16 form carries a character outside Latin-1 so that it has to be wide.
std::string storedName(const std::string &ascii, bool utf16)
{
    if (!utf16)
        return ascii;
    std::string out;
    const std::uint16_t units[] = {0x00C4, 0x6570};  // "Ä", "数"
    for (std::uint16_t u : units) {
        out.push_back(char(u & 0xFF));
        out.push_back(char(u >> 8));
    }
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::uint32_t upperUnit(std::uint32_t u)
{
    return (u >= 'a' && u <= 'z') ? u - 32 : u;
}

// Windows' "lh" hint: each name character, upper-cased, folded in by 37.
std::uint32_t lhHash(const std::string &stored, bool utf16)
{
    std::uint32_t h = 0;
    if (utf16) {
        for (std::size_t i = 0; i + 1 < stored.size(); i += 2)
            h = h * 37 + upperUnit(std::uint8_t(stored[i]) | (std::uint8_t(stored[i + 1]) << 8));
    } else {
        for (char c : stored)
            h = h * 37 + upperUnit(std::uint8_t(c));
    }
    return h;
}

// The "lf" hint: the first four characters of the name.
std::uint32_t lfHint(const std::string &stored, bool utf16)
{
    std::uint32_t h = 0;
    const std::size_t step = utf16 ? 2 : 1;
    for (std::size_t i = 0, n = 0; i < stored.size() && n < 4; i += step, ++n)
        h |= std::uint32_t(std::uint8_t(stored[i])) << (8 * n);
    return h;
}

class Generator
{
public:
    explicit Generator(std::uint32_t deletedPercent) : m_deletedPercent(deletedPercent) {}

    void build();
    bool write(const char *path);
    void report() const;

private:
    void makeTree();
    void makeValues();
    void deleteShare();

    std::uint32_t alloc(std::uint32_t cellSize, bool allocated);
    void closeBin();
    std::uint32_t writeKey(std::uint32_t k, bool freed);
    std::uint32_t writeValue(std::uint32_t v, Rng &data, bool freed);
    std::uint32_t writeList(const std::vector<std::uint32_t> &live, const std::vector<std::uint32_t> &offsets,
                            bool freed, std::uint32_t key);
    std::uint32_t writeLeaf(char kind, const std::uint32_t *keys, const std::uint32_t *offsets, std::size_t n,
                            bool freed);
    std::uint8_t *cell(std::uint32_t offset) { return m_bins.data() + offset; }

    std::uint32_t m_deletedPercent;
    Rng m_rng{0x4B6F7276656C6C65ULL};
    std::vector<Key> m_keys;
    std::vector<Value> m_values;
    std::vector<std::uint8_t> m_bins;
    std::uint32_t m_binStart = 0;
    std::uint32_t m_binEnd = 0;
    std::uint32_t m_sk = 0;
    std::uint32_t m_liveKeys = 0;

    // What was written, for the report.
    std::uint32_t m_riLists = 0, m_lfLists = 0, m_lhLists = 0, m_liLists = 0;
    std::uint32_t m_freedKeys = 0, m_freedValues = 0, m_keptDataCells = 0, m_bins4k = 0, m_binsLarge = 0;
    std::uint32_t m_typeCount[12] = {};
    std::uint32_t m_inlineValues = 0;
};

void Generator::makeTree()
{
    m_keys.reserve(kKeyCount);
    Key root;
    root.name = "CsiTool-CreateHive-{00000000-0000-0000-0000-000000000000}";
    m_keys.push_back(root);

    // Wide keys: their subkeys need "ri" lists above 1000 entries.
    const std::uint32_t fanOuts[] = {300, 1200, 2000, 3500, 5000, 8000, 16000};
    for (std::uint32_t w = 0; w < sizeof fanOuts / sizeof fanOuts[0]; ++w) {
        Key wide;
        wide.parent = 0;
        wide.depth = 1;
        wide.fixedFanOut = true;
        wide.name = "Wide" + std::to_string(fanOuts[w]);
        const auto id = std::uint32_t(m_keys.size());
        m_keys[0].children.push_back(id);
        m_keys.push_back(wide);
        for (std::uint32_t i = 0; i < fanOuts[w]; ++i) {
            Key item;
            item.parent = id;
            item.depth = 2;
            char buf[32];
            std::snprintf(buf, sizeof buf, "{%08X-%04X}", m_rng.below(0xFFFFFFFF), i);
            item.name = buf;
            m_keys[id].children.push_back(std::uint32_t(m_keys.size()));
            m_keys.push_back(item);
        }
    }

    // The rest: a random tree, deeper along recently made keys, as software
    // that writes its settings tends to make it.
    while (m_keys.size() < kKeyCount) {
        const auto count = std::uint32_t(m_keys.size());
        std::uint32_t parent;
        if (m_rng.chance(60))
            parent = count - 1 - m_rng.below(std::min<std::uint32_t>(count, 48));
        else if (m_rng.chance(5))
            parent = 0;
        else
            parent = m_rng.below(count);
        if (m_keys[parent].fixedFanOut || m_keys[parent].depth >= kMaxDepth)
            parent = 0;
        Key k;
        k.parent = parent;
        k.depth = m_keys[parent].depth + 1;
        k.utf16Name = m_rng.chance(4);
        k.name = std::string(kWords[m_rng.below(kWordCount)]) + "_" + std::to_string(count);
        m_keys[parent].children.push_back(count);
        m_keys.push_back(k);
    }

    // Windows keeps subkey lists sorted by upper-cased name.
    for (Key &k : m_keys) {
        std::sort(k.children.begin(), k.children.end(), [this](std::uint32_t a, std::uint32_t b) {
            const std::string &x = m_keys[a].name, &y = m_keys[b].name;
            return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char c, char d) {
                return upperUnit(std::uint8_t(c)) < upperUnit(std::uint8_t(d));
            });
        });
    }
    // FILETIMEs between 2010 and 2024.
    const std::uint64_t from = (1262304000ULL + 11644473600ULL) * 10000000ULL;
    const std::uint64_t span = 15ULL * 365 * 86400 * 10000000ULL;
    for (Key &k : m_keys)
        k.lastWriteTime = from + m_rng.next() % span;
}

void Generator::makeValues()
{
    // Most keys hold a few values, a few hold hundreds, one holds thousands.
    std::vector<std::uint32_t> counts(m_keys.size(), 0);
    std::uint64_t total = 0;
    const std::uint32_t most = 1 + m_rng.below(std::uint32_t(m_keys.size()) - 1);
    for (std::uint32_t k = 0; k < m_keys.size(); ++k) {
        const std::uint32_t r = m_rng.below(1000);
        std::uint32_t n;
        if (r < 250)
            n = 0;
        else if (r < 550)
            n = m_rng.range(1, 3);
        else if (r < 850)
            n = m_rng.range(4, 10);
        else if (r < 990)
            n = m_rng.range(11, 20);
        else
            n = m_rng.range(21, 200);
        counts[k] = n;
        total += n;
    }
    total += kMostValues - counts[most];
    counts[most] = kMostValues;
    while (total > kValueCount) {
        const std::uint32_t k = m_rng.below(std::uint32_t(m_keys.size()));
        if (k != most && counts[k] > 0) {
            --counts[k];
            --total;
        }
    }
    while (total < kValueCount) {
        const std::uint32_t k = m_rng.below(std::uint32_t(m_keys.size()));
        if (k != most && counts[k] < 200) {
            ++counts[k];
            ++total;
        }
    }

    // Weights of types 0 to 11, in per mille.
    const std::uint32_t weights[12] = {40, 300, 70, 150, 200, 30, 20, 60, 30, 20, 20, 60};
    m_values.reserve(kValueCount);
    for (std::uint32_t k = 0; k < m_keys.size(); ++k) {
        m_keys[k].firstValue = std::uint32_t(m_values.size());
        m_keys[k].valueCount = counts[k];
        for (std::uint32_t i = 0; i < counts[k]; ++i) {
            Value v;
            std::uint32_t pick = m_rng.below(1000), type = 0;
            while (pick >= weights[type])
                pick -= weights[type++];
            v.type = std::uint8_t(type);
            // Key names are unique per key, so value i is "(Default)" (empty)
            // on some keys and a plain or UTF-16 name otherwise.
            v.nameId = (i == 0 && m_rng.chance(10)) ? 0 : i + 1;
            v.utf16Name = v.nameId && m_rng.chance(3);
            const std::uint32_t shape = m_rng.below(100);
            switch (type) {
            case 1:  // REG_SZ, REG_EXPAND_SZ, REG_LINK: UTF-16 with its NUL
            case 2:
            case 6:
                v.size = 2 * (1 + (shape < 1 ? m_rng.range(200, 1500) : shape < 10 ? 0 : m_rng.range(1, 80)));
                break;
            case 7:  // REG_MULTI_SZ: strings, each NUL-ended, then one more NUL
                v.size = 2 * (1 + m_rng.range(1, 8) * m_rng.range(4, 40));
                break;
            case 3:  // REG_BINARY: inline, small, page-sized and large
                v.size = shape < 30 ? m_rng.range(1, 4)
                         : shape < 92 ? m_rng.range(5, 256)
                         : shape < 99 ? m_rng.range(257, 2048)
                                      : m_rng.range(4097, kMaxDataCell - 8);
                break;
            case 4:
            case 5:
                v.size = 4;
                break;
            case 11:
                v.size = 8;
                break;
            case 0:
                v.size = shape < 50 ? 0 : m_rng.range(1, 16);
                break;
            default:  // resource lists and descriptors
                v.size = m_rng.range(20, 400);
                break;
            }
            m_values.push_back(v);
            ++m_typeCount[type];
            if (v.size <= 4)
                ++m_inlineValues;
        }
    }
}

void Generator::deleteShare()
{
    if (m_deletedPercent == 0)
        return;
    // Windows deletes a key only without subkeys, so what a deletion frees is
    // a whole subtree of keys: take small subtrees until the share is reached.
    std::vector<std::uint32_t> subtree(m_keys.size(), 1);
    for (std::uint32_t k = std::uint32_t(m_keys.size()) - 1; k > 0; --k)
        subtree[m_keys[k].parent] += subtree[k];
    const std::uint64_t target = std::uint64_t(m_keys.size()) * m_deletedPercent / 100;
    std::uint64_t freed = 0;
    std::uint32_t guard = 0;
    while (freed < target && guard++ < 50 * kKeyCount) {
        const std::uint32_t k = 1 + m_rng.below(std::uint32_t(m_keys.size()) - 1);
        if (m_keys[k].deleted || m_keys[k].fixedFanOut || subtree[k] > 40)
            continue;
        bool underDeleted = false;
        for (std::uint32_t p = m_keys[k].parent; p != 0 && !underDeleted; p = m_keys[p].parent)
            underDeleted = m_keys[p].deleted;
        if (underDeleted)
            continue;
        std::vector<std::uint32_t> pending{k};
        while (!pending.empty()) {
            const std::uint32_t d = pending.back();
            pending.pop_back();
            if (!m_keys[d].deleted) {
                m_keys[d].deleted = true;
                ++freed;
            }
            pending.insert(pending.end(), m_keys[d].children.begin(), m_keys[d].children.end());
        }
    }
    // Values deleted from keys that stay, at half the share since the keys
    // freed above took their values with them; some of their data cells have
    // been taken again since, which deleted mode shows as covered.
    for (const Key &k : m_keys) {
        if (k.deleted)
            continue;
        for (std::uint32_t i = 0; i < k.valueCount; ++i) {
            Value &v = m_values[k.firstValue + i];
            if (m_rng.chance(m_deletedPercent / 2)) {
                v.deleted = true;
                v.dataKept = m_rng.chance(20);
            }
        }
    }
}

void Generator::build()
{
    makeTree();
    makeValues();
    deleteShare();
}

// A cell of `cellSize` bytes (a multiple of 8), in the current bin if it
// fits, else in a new one; the bin's unused tail becomes one free cell.
std::uint32_t Generator::alloc(std::uint32_t cellSize, bool allocated)
{
    if (m_binEnd - std::uint32_t(m_bins.size()) < cellSize || m_bins.empty()) {
        closeBin();
        const std::uint32_t binSize = (kBinHeader + cellSize + kPage - 1) / kPage * kPage;
        m_binStart = std::uint32_t(m_bins.size());
        m_binEnd = m_binStart + binSize;
        m_bins.resize(m_binStart + kBinHeader, 0);
        std::memcpy(cell(m_binStart), "hbin", 4);
        put32(m_bins, m_binStart + 0x04, m_binStart);
        put32(m_bins, m_binStart + 0x08, binSize);
        if (binSize == kPage)
            ++m_bins4k;
        else
            ++m_binsLarge;
    }
    const std::uint32_t offset = std::uint32_t(m_bins.size());
    m_bins.resize(offset + cellSize, 0);
    put32(m_bins, offset, allocated ? std::uint32_t(-std::int32_t(cellSize)) : cellSize);
    return offset;
}

void Generator::closeBin()
{
    const auto used = std::uint32_t(m_bins.size());
    if (used < m_binEnd) {
        m_bins.resize(m_binEnd, 0);
        put32(m_bins, used, m_binEnd - used);
    }
}

std::uint32_t cellSizeFor(std::uint32_t recordBytes)
{
    return (recordBytes + 7) & ~7u;
}

std::uint32_t Generator::writeValue(std::uint32_t index, Rng &data, bool freed)
{
    const Value &v = m_values[index];
    std::uint32_t dataField = 0;
    std::vector<std::uint8_t> bytes(v.size);
    if (v.type == 1 || v.type == 2 || v.type == 6 || v.type == 7) {
        // Readable UTF-16 text, NUL-separated for REG_MULTI_SZ.
        static const char text[] = "C:\\Program Files\\Vendor\\Product\\bin\\tool.exe %SystemRoot% ";
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            bytes[i] = std::uint8_t(text[(i / 2) % (sizeof text - 1)]);
        if (v.type == 7)
            for (std::size_t i = 26; i + 4 < bytes.size(); i += 30)
                bytes[i] = 0;
        if (bytes.size() >= 2)
            bytes[bytes.size() - 2] = 0;
        if (v.type == 7 && bytes.size() >= 4)
            bytes[bytes.size() - 4] = 0;
    } else {
        for (auto &b : bytes)
            b = std::uint8_t(data.next());
    }
    if (v.size <= 4) {
        for (std::uint32_t i = 0; i < v.size; ++i)
            dataField |= std::uint32_t(bytes[i]) << (8 * i);
    } else {
        const std::uint32_t off = alloc(cellSizeFor(4 + v.size), !freed || v.dataKept);
        std::memcpy(cell(off) + 4, bytes.data(), v.size);
        dataField = off;
        if (freed && v.dataKept)
            ++m_keptDataCells;
    }

    std::string name;
    if (v.nameId)
        name = storedName("Value" + std::to_string(v.nameId) + "_" + kWords[v.nameId % kWordCount], v.utf16Name);
    const std::uint32_t off = alloc(cellSizeFor(0x18 + std::uint32_t(name.size())), !freed);
    std::uint8_t *c = cell(off);
    c[4] = 'v';
    c[5] = 'k';
    put16(m_bins, off + 0x06, std::uint16_t(name.size()));
    // Windows marks inline data with the top bit of the length.
    put32(m_bins, off + 0x08, v.size <= 4 ? (v.size | 0x80000000u) : v.size);
    put32(m_bins, off + 0x0C, dataField);
    put32(m_bins, off + 0x10, v.type);
    put16(m_bins, off + 0x14, v.utf16Name || name.empty() ? 0 : 1);
    std::memcpy(c + 0x18, name.data(), name.size());
    if (freed)
        ++m_freedValues;
    return off;
}

std::uint32_t Generator::writeLeaf(char kind, const std::uint32_t *keys, const std::uint32_t *offsets, std::size_t n,
                                   bool freed)
{
    const std::uint32_t width = kind == 'i' ? 4 : 8;
    const std::uint32_t off = alloc(cellSizeFor(8 + width * std::uint32_t(n)), !freed);
    std::uint8_t *c = cell(off);
    c[4] = 'l';
    c[5] = std::uint8_t(kind);
    put16(m_bins, off + 0x06, std::uint16_t(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t pos = off + 8 + width * i;
        put32(m_bins, pos, offsets[i]);
        const Key &k = m_keys[keys[i]];
        if (kind == 'h')
            put32(m_bins, pos + 4, lhHash(storedName(k.name, k.utf16Name), k.utf16Name));
        else if (kind == 'f')
            put32(m_bins, pos + 4, lfHint(storedName(k.name, k.utf16Name), k.utf16Name));
    }
    (kind == 'h' ? m_lhLists : kind == 'f' ? m_lfLists : m_liLists) += 1;
    return off;
}

std::uint32_t Generator::writeList(const std::vector<std::uint32_t> &keys, const std::vector<std::uint32_t> &offsets,
                                   bool freed, std::uint32_t key)
{
    // Leaf kinds vary from key to key, as they do across Windows versions.
    const std::uint32_t pick = key % 10;
    const char kind = pick < 7 ? 'h' : pick < 9 ? 'f' : 'i';
    if (keys.size() <= kLeafMax)
        return writeLeaf(kind, keys.data(), offsets.data(), keys.size(), freed);
    std::vector<std::uint32_t> leaves;
    for (std::size_t i = 0; i < keys.size(); i += kRiLeafSize) {
        const std::size_t n = std::min(kRiLeafSize, keys.size() - i);
        leaves.push_back(writeLeaf(kind, keys.data() + i, offsets.data() + i, n, freed));
    }
    const std::uint32_t off = alloc(cellSizeFor(8 + 4 * std::uint32_t(leaves.size())), !freed);
    std::uint8_t *c = cell(off);
    c[4] = 'r';
    c[5] = 'i';
    put16(m_bins, off + 0x06, std::uint16_t(leaves.size()));
    for (std::size_t i = 0; i < leaves.size(); ++i)
        put32(m_bins, off + 8 + 4 * i, leaves[i]);
    ++m_riLists;
    return off;
}

// Writes key `k` and everything below it, in the order Windows tends to lay
// a freshly written hive out: the key, its values, its subkeys, its lists.
std::uint32_t Generator::writeKey(std::uint32_t k, bool freed)
{
    const Key &key = m_keys[k];
    freed = freed || key.deleted;
    const std::string name = storedName(key.name, key.utf16Name);
    const std::uint32_t nk = alloc(cellSizeFor(0x50 + std::uint32_t(name.size())), !freed);
    {
        std::uint8_t *c = cell(nk);
        c[4] = 'n';
        c[5] = 'k';
        put16(m_bins, nk + 0x06, k == 0 ? 0x2C : key.utf16Name ? 0x00 : 0x20);
        put64(m_bins, nk + 0x08, key.lastWriteTime);
        // The parent offset (0x14) is filled in by the parent once it is written.
        put32(m_bins, nk + 0x20, kNoOffset);
        put32(m_bins, nk + 0x24, kNoOffset);
        put32(m_bins, nk + 0x2C, kNoOffset);
        put32(m_bins, nk + 0x30, m_sk);
        put32(m_bins, nk + 0x34, kNoOffset);
        put16(m_bins, nk + 0x4C, std::uint16_t(name.size()));
        std::memcpy(c + 0x50, name.data(), name.size());
    }
    if (freed)
        ++m_freedKeys;
    else
        ++m_liveKeys;

    // A freed key keeps its lists as they were, naming its freed values and
    // subkeys; a live key's lists name only what is live.
    Rng data(0x9E3779B97F4A7C15ULL ^ k);
    std::vector<std::uint32_t> vks;
    std::uint32_t maxValueName = 0, maxValueData = 0;
    for (std::uint32_t i = 0; i < key.valueCount; ++i) {
        const std::uint32_t index = key.firstValue + i;
        const bool valueFreed = freed || m_values[index].deleted;
        const std::uint32_t vk = writeValue(index, data, valueFreed);
        if (valueFreed && !freed)
            continue;
        vks.push_back(vk);
        maxValueName = std::max<std::uint32_t>(maxValueName, cell(vk)[6] | (cell(vk)[7] << 8));
        maxValueData = std::max(maxValueData, m_values[index].size);
    }
    if (!vks.empty()) {
        const std::uint32_t list = alloc(cellSizeFor(4 + 4 * std::uint32_t(vks.size())), !freed);
        for (std::size_t i = 0; i < vks.size(); ++i)
            put32(m_bins, list + 4 + 4 * i, vks[i]);
        put32(m_bins, nk + 0x28, std::uint32_t(vks.size()));
        put32(m_bins, nk + 0x2C, list);
    }

    std::vector<std::uint32_t> listedKeys, listedOffsets;
    std::uint32_t maxSubkeyName = 0;
    for (std::uint32_t child : key.children) {
        const std::uint32_t off = writeKey(child, freed);
        put32(m_bins, off + 0x14, nk);
        if (!freed && m_keys[child].deleted)
            continue;
        listedKeys.push_back(child);
        listedOffsets.push_back(off);
        maxSubkeyName = std::max<std::uint32_t>(maxSubkeyName, 2 * std::uint32_t(m_keys[child].name.size() + 2));
    }
    if (!listedKeys.empty()) {
        const std::uint32_t list = writeList(listedKeys, listedOffsets, freed, k);
        put32(m_bins, nk + 0x18, std::uint32_t(listedKeys.size()));
        put32(m_bins, nk + 0x20, list);
    }
    put32(m_bins, nk + 0x38, maxSubkeyName);
    put32(m_bins, nk + 0x40, maxValueName * 2);
    put32(m_bins, nk + 0x44, maxValueData);
    return nk;
}

bool Generator::write(const char *path)
{
    m_bins.reserve(200u << 20);
    // One security record shared by every key, as a hive written by one
    // process mostly has: an empty self-relative descriptor.
    m_sk = alloc(cellSizeFor(0x18 + 20), true);
    {
        std::uint8_t *c = cell(m_sk);
        c[4] = 's';
        c[5] = 'k';
        put32(m_bins, m_sk + 0x08, m_sk);
        put32(m_bins, m_sk + 0x0C, m_sk);
        put32(m_bins, m_sk + 0x10, std::uint32_t(m_keys.size()));
        put32(m_bins, m_sk + 0x14, 20);
        c[0x18] = 1;                         // revision
        put16(m_bins, m_sk + 0x1A, 0x8000);  // self-relative
    }
    const std::uint32_t root = writeKey(0, false);
    put32(m_bins, m_sk + 0x10, m_liveKeys);
    closeBin();

    std::vector<std::uint8_t> base(kPage, 0);
    std::memcpy(base.data(), "regf", 4);
    put32(base, 0x04, 1);
    put32(base, 0x08, 1);
    put64(base, 0x0C, m_keys[0].lastWriteTime);
    put32(base, 0x14, 1);  // format 1.5
    put32(base, 0x18, 5);
    put32(base, 0x1C, 0);  // primary file
    put32(base, 0x20, 1);  // direct memory load
    put32(base, 0x24, root);
    put32(base, 0x28, std::uint32_t(m_bins.size()));
    put32(base, 0x2C, 1);
    const char fileName[] = "\\SystemRoot\\Bench\\LARGE.HIV";
    for (std::size_t i = 0; i + 1 < sizeof fileName && i < 32; ++i)
        put16(base, 0x30 + 2 * i, std::uint8_t(fileName[i]));
    std::uint32_t checksum = 0;
    for (std::size_t pos = 0; pos < 0x1FC; pos += 4)
        checksum ^= std::uint32_t(base[pos]) | (std::uint32_t(base[pos + 1]) << 8) |
                    (std::uint32_t(base[pos + 2]) << 16) | (std::uint32_t(base[pos + 3]) << 24);
    if (checksum == 0xFFFFFFFF)
        checksum = 0xFFFFFFFE;
    else if (checksum == 0)
        checksum = 1;
    put32(base, 0x1FC, checksum);

    std::FILE *out = std::fopen(path, "wb");
    if (!out)
        return false;
    const bool ok = std::fwrite(base.data(), 1, base.size(), out) == base.size() &&
                    std::fwrite(m_bins.data(), 1, m_bins.size(), out) == m_bins.size();
    return std::fclose(out) == 0 && ok;
}

void Generator::report() const
{
    std::printf("file size: %zu bytes\n", kPage + m_bins.size());
    std::printf("keys: %u live, %u freed\n", m_liveKeys, m_freedKeys);
    std::printf("values: %zu live, %u freed (%u freed with their data cell still allocated)\n",
                m_values.size() - m_freedValues, m_freedValues, m_keptDataCells);
    std::printf("values by type 0-11:");
    for (std::uint32_t n : m_typeCount)
        std::printf(" %u", n);
    std::printf("; inline (<= 4 bytes): %u\n", m_inlineValues);
    std::printf("subkey lists: %u ri, %u lh, %u lf, %u li\n", m_riLists, m_lhLists, m_lfLists, m_liLists);
    std::printf("hive bins: %u of 4 KiB, %u larger\n", m_bins4k, m_binsLarge);
}

}  // namespace

int main(int argc, char **argv)
{
    std::uint32_t deletedPercent = 0;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--deleted") == 0 && i + 1 < argc)
            deletedPercent = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else
            path = argv[i];
    }
    if (!path || deletedPercent > 90) {
        std::fprintf(stderr, "usage: hivegen [--deleted PERCENT] OUTPUT\n");
        return 2;
    }
    Generator g(deletedPercent);
    g.build();
    if (!g.write(path)) {
        std::perror(path);
        return 1;
    }
    g.report();
    return 0;
}
