// Helpers shared by the Chem3D XML / CDXML and Odyssey data readers: names
// compared loosely (both formats are written with varying letter case and
// sometimes with namespace prefixes: cartCoords, CartCoords, c3:cartcoords),
// element attributes, number lists and bonds that name their atoms by text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atomic.hpp"
#include "pairset.hpp"
#include "structure.hpp"
#include "text.hpp"
#include "xml.hpp"

namespace zerith::c3xml {

// Whether an XML name is the key (given in lower case): its part after the
// last ':' compared without ASCII letter case.
inline bool key_is(std::string_view name, std::string_view key) { return text::equals_ci(xml::local_name(name), key); }

// An element attribute written as an atomic number (1..118) or as a symbol in
// any letter case, white space around it allowed.
inline uint8_t element_of(std::string_view value) {
    const std::string_view t = text::trim(value);
    if (auto z = text::parse_i64(t); z && *z >= 1 && *z <= 118) return static_cast<uint8_t>(*z);
    return atomic::element_from_symbol(t);
}

// The numbers of a list cut at spaces, commas, tabs, line feeds and carriage
// returns ("1.5,2 3"), as both formats write coordinates; pieces that do not
// read are skipped. Returns how many numbers there were; only the first `max`
// are stored.
inline size_t number_list(std::string_view value, float* out, size_t max) {
    size_t n = 0;
    size_t i = 0;
    while (i < value.size()) {
        size_t j = i;
        while (j < value.size() && value[j] != ' ' && value[j] != ',' && value[j] != '\t' && value[j] != '\n' &&
               value[j] != '\r')
            ++j;
        if (j > i) {
            if (auto v = text::parse_f32(value.substr(i, j - i))) {
                if (n < max) out[n] = *v;
                ++n;
            }
        }
        i = j + 1;
    }
    return n;
}

// Bonds that name their atoms by text (ids or labels), resolved through
// `refs` into s.bonds: a bond naming an unknown atom is dropped and counted in
// a warning, a bond of an atom to itself and a repeated pair are passed over.
// Returns the orders of the bonds kept (each Bond has a, b and order).
template <class Bond>
std::vector<uint8_t> resolve_bonds(const std::unordered_map<std::string_view, uint32_t>& refs,
                                   const std::vector<Bond>& bonds, ParsedStructure& s) {
    size_t dropped = 0;
    PairSet seen(bonds.size());
    std::vector<uint8_t> orders;
    for (const Bond& b : bonds) {
        const auto ia = refs.find(b.a), ib = refs.find(b.b);
        if (ia == refs.end() || ib == refs.end()) {
            ++dropped;
            continue;
        }
        if (ia->second == ib->second) continue;
        const BondPair p{std::min(ia->second, ib->second), std::max(ia->second, ib->second)};
        if (!seen.insert(p)) continue;
        s.bonds.push_back(p);
        orders.push_back(b.order);
    }
    if (dropped > 0) s.warnings.push_back(text::format("{} bonds referencing unknown atoms were dropped", dropped));
    return orders;
}

}  // namespace zerith::c3xml
