// A small open-addressing hash set of atom-index pairs, keyed by the pair packed
// into 64 bits. Used for bond de-duplication and exclusion, which is hot in
// readers with many file bonds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "structure.hpp"

namespace zerith {

class PairSet {
public:
    PairSet() = default;
    explicit PairSet(size_t expected) { reserve(expected); }

    void reserve(size_t expected) {
        size_t want = 16;
        while (want < expected * 2) want <<= 1;
        if (want > slots_.size()) rehash(want);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Inserts the pair as given (no reordering); true when it was new.
    bool insert(BondPair p) { return insert_key(pack(p)); }
    bool contains(BondPair p) const {
        if (size_ == 0) return false;
        const uint64_t key = pack(p);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (!used_[i]) return false;
            if (slots_[i] == key) return true;
        }
    }

private:
    static uint64_t pack(BondPair p) { return (uint64_t(p.first) << 32) | p.second; }
    static size_t hash(uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<size_t>(k);
    }
    bool insert_key(uint64_t key) {
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (!used_[i]) {
                used_[i] = 1;
                slots_[i] = key;
                ++size_;
                return true;
            }
            if (slots_[i] == key) return false;
        }
    }
    void rehash(size_t n) {
        std::vector<uint64_t> old_slots(n);
        std::vector<uint8_t> old_used(n, 0);
        old_slots.swap(slots_);
        old_used.swap(used_);
        size_ = 0;
        for (size_t i = 0; i < old_slots.size(); ++i)
            if (old_used[i]) insert_key(old_slots[i]);
    }

    std::vector<uint64_t> slots_;
    std::vector<uint8_t> used_;
    size_t size_ = 0;
};

}  // namespace zerith
