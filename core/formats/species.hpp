// Element of a species token ("Fe", "FE", "fe"): capitalised, then looked up,
// as the crystal-structure readers name their atoms. Symbols are one or two
// ASCII letters, so ASCII tokens are folded in place without allocating; a
// longer ASCII token capitalises to a text no symbol matches. Tokens with
// non-ASCII bytes take the full Unicode case mapping (which may change the
// length, "ſ" upper-casing to "S").
#pragma once

#include <cstdint>
#include <string_view>

#include "atomic.hpp"

namespace zerith::species {

inline uint8_t element_of(std::string_view tok) {
    bool ascii = true;
    for (char c : tok) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return atomic::symbol_to_atomic_num(atomic::capitalize(tok));
    if (tok.empty() || tok.size() > 2) return 0;
    char buf[2];
    buf[0] = (tok[0] >= 'a' && tok[0] <= 'z') ? static_cast<char>(tok[0] - 'a' + 'A') : tok[0];
    if (tok.size() == 2) buf[1] = (tok[1] >= 'A' && tok[1] <= 'Z') ? static_cast<char>(tok[1] - 'A' + 'a') : tok[1];
    return atomic::symbol_to_atomic_num(std::string_view(buf, tok.size()));
}

}  // namespace zerith::species
