#include "mmcif_conn.hpp"

#include <functional>

#include "text.hpp"

namespace zerith::mmcif {

namespace {

using cif_tables::parse_u32_field;

constexpr std::string_view kPartnerItems[5] = {"label_asym_id", "label_seq_id", "label_atom_id", "auth_asym_id",
                                               "auth_seq_id"};

bool is_null_value(std::string_view s) { return s == "." || s == "?"; }

// The author chain of a partner: its auth_asym_id, or its label_asym_id when
// that is empty, "." or "?".
std::string_view author_asym(std::string_view label_asym, std::string_view auth_asym) {
    return (auth_asym.empty() || is_null_value(auth_asym)) ? label_asym : auth_asym;
}

}  // namespace

size_t AddressKeyHash::operator()(const AddressKey& k) const {
    const std::hash<std::string_view> h;
    size_t v = h(k.asym);
    v ^= h(k.name) + 0x9E3779B97F4A7C15ULL + (v << 6) + (v >> 2);
    v ^= (uint64_t(k.seq) * 0xFF51AFD7ED558CCDULL) + (v << 6) + (v >> 2);
    return v;
}

void AddressMap::want(const AddressKey& key) {
    slots_.emplace(key, kUnset);
    name_bloom_ |= uint64_t(1) << name_bit(key.name);
    if (key_bloom_.size() * 4 < slots_.size()) {
        rebuild_bloom();
        return;
    }
    const uint64_t h = quick_hash(key);
    const uint64_t mask = key_bloom_.size() * 64 - 1;
    const uint64_t a = h & mask, b = (h >> 32) & mask;
    key_bloom_[a >> 6] |= uint64_t(1) << (a & 63);
    key_bloom_[b >> 6] |= uint64_t(1) << (b & 63);
}

void AddressMap::rebuild_bloom() {
    size_t words = 1;
    while (words * 4 < slots_.size()) words *= 2;
    key_bloom_.assign(words * 2, 0);  // a power of two, at least 32 bits per key
    const uint64_t mask = key_bloom_.size() * 64 - 1;
    for (const auto& [key, index] : slots_) {
        const uint64_t h = quick_hash(key);
        const uint64_t a = h & mask, b = (h >> 32) & mask;
        key_bloom_[a >> 6] |= uint64_t(1) << (a & 63);
        key_bloom_[b >> 6] |= uint64_t(1) << (b & 63);
    }
}

void AddressMap::offer(const AddressKey& key, uint32_t index) {
    auto it = slots_.find(key);
    if (it != slots_.end() && it->second == kUnset) it->second = index;
}

std::optional<uint32_t> AddressMap::find(const AddressKey& key) const {
    auto it = slots_.find(key);
    if (it == slots_.end() || it->second == kUnset) return std::nullopt;
    return it->second;
}

std::optional<uint32_t> resolve_conn_partner(std::string_view label_asym, std::string_view label_seq,
                                             std::string_view atom_name, std::string_view auth_asym,
                                             std::string_view auth_seq, const AddressMap& label_map,
                                             const AddressMap& author_map) {
    if (is_null_value(atom_name)) return std::nullopt;
    if (auto n = parse_u32_field(label_seq)) {
        if (auto hit = label_map.find(AddressKey{label_asym, *n, atom_name})) return hit;
    }
    if (auto m = parse_u32_field(auth_seq))
        return author_map.find(AddressKey{author_asym(label_asym, auth_asym), *m, atom_name});
    return std::nullopt;
}

ConnResolver::ConnResolver(cif_tables::CategoryTable table) : table_(std::move(table)) {
    if (!active()) return;
    type_col_ = cif_tables::col(table_.columns, "_struct_conn.conn_type_id");
    for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < 5; ++k) {
            const std::string name = text::format("_struct_conn.ptnr{}_{}", p + 1, kPartnerItems[k]);
            cols_[p][k] = cif_tables::col(table_.columns, name);
        }
    }
    // Every key a partner can be looked up by.
    for (const auto& row : table_.rows) {
        for (int p = 0; p < 2; ++p) {
            const Partner q = partner(row, p);
            if (is_null_value(q.atom)) continue;
            if (auto n = parse_u32_field(q.label_seq)) {
                label_map_.want(AddressKey{q.label_asym, *n, q.atom});
            }
            if (auto m = parse_u32_field(q.auth_seq)) {
                author_map_.want(AddressKey{author_asym(q.label_asym, q.auth_asym), *m, q.atom});
            }
        }
    }
}

ConnResolver::Partner ConnResolver::partner(const std::vector<std::string_view>& row, int which) const {
    auto value = [&](int k) -> std::string_view {
        const auto& c = cols_[which][k];
        return c ? row[*c] : std::string_view("?");
    };
    return Partner{value(0), value(1), value(2), value(3), value(4)};
}

void ConnResolver::add_atom(uint32_t index, std::string_view name, const AtomAddress& a) {
    if (a.label_seq) {
        const AddressKey key{a.label_asym, *a.label_seq, name};
        if (label_map_.may_want(key)) label_map_.offer(key, index);
    }
    if (a.auth_seq || a.label_seq) {
        const AddressKey key{a.auth_asym.empty() ? a.label_asym : a.auth_asym, a.auth_seq ? *a.auth_seq : *a.label_seq,
                             name};
        if (author_map_.may_want(key)) author_map_.offer(key, index);
    }
}

ConnResult ConnResolver::resolve() const {
    ConnResult out;
    if (!active()) return out;
    size_t unmatched = 0;
    for (const auto& row : table_.rows) {
        if (type_col_ && text::starts_with_ci(row[*type_col_], "hydrog")) continue;
        std::optional<uint32_t> ends[2];
        for (int p = 0; p < 2; ++p) {
            const Partner q = partner(row, p);
            ends[p] = resolve_conn_partner(q.label_asym, q.label_seq, q.atom, q.auth_asym, q.auth_seq, label_map_,
                                           author_map_);
        }
        if (ends[0] && ends[1] && *ends[0] != *ends[1]) {
            const BondPair pair = *ends[0] < *ends[1] ? BondPair{*ends[0], *ends[1]} : BondPair{*ends[1], *ends[0]};
            if (out.pairs.insert(pair)) out.bonds.push_back(pair);
        } else {
            ++unmatched;
        }
    }
    if (unmatched > 0)
        out.warning = text::format("{} _struct_conn record(s) could not be matched to atom sites", unmatched);
    return out;
}

}  // namespace zerith::mmcif
