// Bonds declared in an mmCIF file's `_struct_conn` category (disulfides,
// covalent links to ligands, metal coordination), resolved to atoms of the
// first model. Each partner is looked up by its label address (label_asym_id,
// label_seq_id, label_atom_id) and, failing that, by its author address
// (auth_asym_id, auth_seq_id); hydrogen bonds are not bonds and are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cif_tables.hpp"
#include "pairset.hpp"
#include "structure.hpp"

namespace zerith::mmcif {

// Where an atom site sits: chain texts (empty when absent, "?" or ".") and
// residue numbers (none when absent or unreadable).
struct AtomAddress {
    std::string_view label_asym;
    std::string_view auth_asym;
    std::optional<uint32_t> label_seq;
    std::optional<uint32_t> auth_seq;
};

// (chain, residue number, atom name): the key of both address maps.
struct AddressKey {
    std::string_view asym;
    uint32_t seq;
    std::string_view name;
    bool operator==(const AddressKey&) const = default;
};
struct AddressKeyHash {
    size_t operator()(const AddressKey& k) const;
};

// An address map: key -> index of the first first-model atom with that key.
// Only the keys some `_struct_conn` partner can ask for are kept, so building
// it costs one lookup per atom instead of an entry per atom; every question
// the resolution asks gets the answer a full map would give.
class AddressMap {
public:
    void want(const AddressKey& key);
    // Atom `index` carries `key`: it becomes the key's atom unless an earlier
    // atom already holds it (or nobody asks for the key).
    void offer(const AddressKey& key, uint32_t index);
    std::optional<uint32_t> find(const AddressKey& key) const;
    // Cheap filters in front of the map: most atoms carry a name nobody asks
    // for, and most of the rest a chain or residue number nobody asks for.
    bool may_want_name(std::string_view name) const { return ((name_bloom_ >> name_bit(name)) & 1u) != 0; }
    bool may_want(const AddressKey& key) const {
        if (!may_want_name(key.name) || key_bloom_.empty()) return false;
        const uint64_t h = quick_hash(key);
        const uint64_t mask = key_bloom_.size() * 64 - 1;
        const uint64_t a = h & mask, b = (h >> 32) & mask;
        return ((key_bloom_[a >> 6] >> (a & 63)) & (key_bloom_[b >> 6] >> (b & 63)) & 1u) != 0;
    }

private:
    static constexpr uint32_t kUnset = UINT32_MAX;
    static unsigned name_bit(std::string_view name) {
        if (name.empty()) return 0;
        return (unsigned(name.size()) * 131u + unsigned(uint8_t(name[0])) * 31u + unsigned(uint8_t(name.back()))) & 63u;
    }
    static uint64_t quick_hash(const AddressKey& key) {
        uint64_t h = (uint64_t(key.seq) + 1) * 0x9E3779B97F4A7C15ULL;
        for (char c : key.asym) h = (h ^ uint8_t(c)) * 0x100000001B3ULL;
        h = (h ^ 0xFF) * 0x100000001B3ULL;  // keeps ("AB", "C") apart from ("A", "BC")
        for (char c : key.name) h = (h ^ uint8_t(c)) * 0x100000001B3ULL;
        return h ^ (h >> 29);
    }
    void rebuild_bloom();

    std::unordered_map<AddressKey, uint32_t, AddressKeyHash> slots_;
    uint64_t name_bloom_ = 0;
    std::vector<uint64_t> key_bloom_;  // two bits set per wanted key; 16 to 32 bits per key
};

// One partner of a `_struct_conn` row: the label address, else the author
// address (author chain falling back to the label chain); none when the atom
// name is "." or "?" or neither address is known.
std::optional<uint32_t> resolve_conn_partner(std::string_view label_asym, std::string_view label_seq,
                                             std::string_view atom_name, std::string_view auth_asym,
                                             std::string_view auth_seq, const AddressMap& label_map,
                                             const AddressMap& author_map);

struct ConnResult {
    std::vector<BondPair> bonds;  // in row order, (smaller, larger), no repeats
    PairSet pairs;                // the same pairs, the exclusion set for inference
    std::optional<std::string> warning;
};

// The connection step. Built from the `_struct_conn.` category table before the
// atom sites are read; the atom-site pass hands it every first-model atom.
class ConnResolver {
public:
    explicit ConnResolver(cif_tables::CategoryTable table);
    // True when the table has rows: only then are atom addresses needed.
    bool active() const { return !table_.rows.empty(); }
    // False when no partner asks for an atom of this name: add_atom would
    // then do nothing, so the caller may leave it out.
    bool may_want_name(std::string_view name) const {
        return label_map_.may_want_name(name) || author_map_.may_want_name(name);
    }
    // Atom `index` of the first model (called in atom order).
    void add_atom(uint32_t index, std::string_view name, const AtomAddress& address);
    ConnResult resolve() const;

private:
    struct Partner {
        std::string_view label_asym, label_seq, atom, auth_asym, auth_seq;
    };
    Partner partner(const std::vector<std::string_view>& row, int which) const;

    cif_tables::CategoryTable table_;
    std::optional<size_t> type_col_;
    std::optional<size_t> cols_[2][5];
    AddressMap label_map_, author_map_;
};

}  // namespace zerith::mmcif
