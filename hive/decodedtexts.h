#pragma once

#include "regtree.h"

#include <cstdint>
#include <vector>

// Rows whose texts one build has decoded, by what they were decoded from: a
// value record, or a data cell read in one form and length. A later row made
// from the same record or data cell copies the texts of the row kept here,
// and QString's implicit sharing makes the copy cost nothing, so a large
// record named many times is decoded once.
//
// Keys are positions in the image with a few tag bits above them, never 0.
// An open-addressing table of 16-byte slots: a map node per entry would
// cost more than the rows of a real hive save by it.
class DecodedTexts
{
public:
    const REGVALUENODE *find(std::uint64_t key) const
    {
        if (m_slots.empty())
            return nullptr;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            if (m_slots[i].key == key)
                return m_slots[i].row;
            if (m_slots[i].key == 0)
                return nullptr;
        }
    }

    void insert(std::uint64_t key, const REGVALUENODE *row)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        std::size_t i = slotOf(key);
        while (m_slots[i].key != 0 && m_slots[i].key != key)
            i = (i + 1) & mask();
        if (m_slots[i].key == 0)
            ++m_used;
        m_slots[i] = Slot{key, row};
    }

    // Gives the memory back: the table lives for one build only.
    void clear()
    {
        m_slots = std::vector<Slot>();
        m_used = 0;
    }

private:
    struct Slot
    {
        std::uint64_t key = 0;
        const REGVALUENODE *row = nullptr;
    };

    std::size_t mask() const { return m_slots.size() - 1; }
    std::size_t slotOf(std::uint64_t key) const
    {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }

    void grow()
    {
        std::vector<Slot> old(m_slots.empty() ? 1024 : m_slots.size() * 2);
        old.swap(m_slots);
        m_used = 0;
        for (const Slot &slot : old) {
            if (slot.key != 0)
                insert(slot.key, slot.row);
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};
