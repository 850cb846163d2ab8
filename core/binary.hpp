// Bounds-checked reading of binary files with an explicit byte order.
//
// Every read checks the remaining length first; a length read from the file is
// compared with what is left before anything is reserved or copied.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace zerith::binary {

enum class Endian { Little, Big };

template <class T>
inline T load(const uint8_t* p, Endian e) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    using U = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U raw;
    std::memcpy(&raw, p, sizeof raw);
    const bool native = (e == Endian::Little) == (std::endian::native == std::endian::little);
    if (!native) {
        if constexpr (sizeof(U) == 2)
            raw = __builtin_bswap16(raw);
        else if constexpr (sizeof(U) == 4)
            raw = __builtin_bswap32(raw);
        else if constexpr (sizeof(U) == 8)
            raw = __builtin_bswap64(raw);
    }
    return std::bit_cast<T>(raw);
}

inline uint32_t load_u32_le(const uint8_t* p) { return load<uint32_t>(p, Endian::Little); }
inline float load_f32_be(const uint8_t* p) { return load<float>(p, Endian::Big); }
inline double load_f64_be(const uint8_t* p) { return load<double>(p, Endian::Big); }
inline double load_f64_le(const uint8_t* p) { return load<double>(p, Endian::Little); }

// Copies n values of T stored in byte order e into out (out has room for n).
template <class T>
inline void load_array(const uint8_t* p, size_t n, Endian e, T* out) {
    const bool native = (e == Endian::Little) == (std::endian::native == std::endian::little);
    if (native) {
        std::memcpy(out, p, n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = load<T>(p + i * sizeof(T), e);
    }
}

// A read position over a byte buffer. Reads return nothing once the buffer is
// exhausted and leave the position unchanged.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size, Endian e = Endian::Little) : data_(data), size_(size), endian_(e) {}
    explicit Cursor(std::span<const uint8_t> bytes, Endian e = Endian::Little)
        : Cursor(bytes.data(), bytes.size(), e) {}

    size_t pos() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }
    bool at_end() const { return pos_ == size_; }
    Endian endian() const { return endian_; }
    void set_endian(Endian e) { endian_ = e; }
    const uint8_t* data() const { return data_; }
    const uint8_t* here() const { return data_ + pos_; }

    bool can_read(size_t n) const { return n <= remaining(); }
    // True when `count` items of `item_size` bytes fit in what is left (no overflow).
    bool can_read(size_t count, size_t item_size) const { return item_size == 0 || count <= remaining() / item_size; }

    bool seek(size_t pos) {
        if (pos > size_) return false;
        pos_ = pos;
        return true;
    }
    bool skip(size_t n) {
        if (!can_read(n)) return false;
        pos_ += n;
        return true;
    }

    template <class T>
    std::optional<T> read() {
        if (!can_read(sizeof(T))) return std::nullopt;
        T v = load<T>(data_ + pos_, endian_);
        pos_ += sizeof(T);
        return v;
    }
    std::optional<uint8_t> read_u8() { return read<uint8_t>(); }
    std::optional<uint32_t> read_u32() { return read<uint32_t>(); }
    std::optional<int32_t> read_i32() { return read<int32_t>(); }
    std::optional<uint64_t> read_u64() { return read<uint64_t>(); }
    std::optional<int64_t> read_i64() { return read<int64_t>(); }
    std::optional<float> read_f32() { return read<float>(); }
    std::optional<double> read_f64() { return read<double>(); }

    // A view of the next n bytes, advancing past them.
    std::optional<std::span<const uint8_t>> bytes(size_t n) {
        if (!can_read(n)) return std::nullopt;
        std::span<const uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }
    std::optional<std::string_view> chars(size_t n) {
        auto b = bytes(n);
        if (!b) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    Endian endian_;
};

}  // namespace zerith::binary
