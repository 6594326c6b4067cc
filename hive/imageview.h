#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

// The one way the reader looks at the file image. Every read names an
// absolute position in the image; a field that does not lie wholly inside
// the image answers "not there" rather than reading past the end. Numbers
// are assembled with memcpy and little-endian byte order, so no unaligned
// or aliasing load is ever made.
class ImageView
{
public:
    struct Bytes
    {
        const char *data = nullptr;
        std::uint64_t size = 0;
    };

    ImageView() = default;
    ImageView(const char *data, std::uint64_t size) : m_data(data), m_size(size) {}

    std::uint64_t size() const { return m_size; }

    bool contains(std::uint64_t pos, std::uint64_t length) const
    {
        return pos <= m_size && length <= m_size - pos;
    }

    std::optional<std::uint16_t> u16At(std::uint64_t pos) const
    {
        unsigned char b[2];
        if (!copy(pos, b, sizeof b))
            return std::nullopt;
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }

    std::optional<std::uint32_t> u32At(std::uint64_t pos) const
    {
        unsigned char b[4];
        if (!copy(pos, b, sizeof b))
            return std::nullopt;
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }

    std::optional<std::int32_t> i32At(std::uint64_t pos) const
    {
        const auto u = u32At(pos);
        if (!u)
            return std::nullopt;
        std::int32_t v;
        std::memcpy(&v, &*u, sizeof v);  // two's complement, without an overflowing cast
        return v;
    }

    std::optional<std::uint64_t> u64At(std::uint64_t pos) const
    {
        const auto lo = u32At(pos);
        const auto hi = u32At(pos + 4);
        if (!lo || !hi)
            return std::nullopt;
        return *lo | (static_cast<std::uint64_t>(*hi) << 32);
    }

    // Up to `length` bytes from `pos`, cut at the end of the image.
    Bytes bytesAt(std::uint64_t pos, std::uint64_t length) const
    {
        if (pos >= m_size)
            return {};
        const std::uint64_t available = m_size - pos;
        return {m_data + pos, length < available ? length : available};
    }

private:
    bool copy(std::uint64_t pos, unsigned char *out, std::uint64_t length) const
    {
        if (!contains(pos, length))
            return false;
        std::memcpy(out, m_data + pos, length);
        return true;
    }

    const char *m_data = nullptr;
    std::uint64_t m_size = 0;
};
