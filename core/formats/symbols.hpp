// Element of a symbol token as files spell it ("C", "CL", "cl", "He"):
// capitalised, then looked up. Shared by the readers whose atom lines carry a
// symbol or an atom name (XYZ, Molden, GAMESS).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "atomic.hpp"

namespace zerith::symbols {

// Symbols are one or two ASCII letters, so ASCII tokens take a path without
// allocation; any longer ASCII token capitalises to a text the table cannot
// hold. Other tokens go through the full Unicode case mapping, which can
// change the length ("ſ" upper-cases to "S"); rare, so one cached entry keeps
// repeated tokens cheap.
class ElementReader {
public:
    uint8_t operator()(std::string_view tok) {
        bool ascii = true;
        for (char c : tok) ascii &= static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            if (tok.empty() || tok.size() > 2) return 0;
            char buf[2];
            buf[0] = upper(tok[0]);
            if (tok.size() == 2) buf[1] = lower(tok[1]);
            return atomic::symbol_to_atomic_num(std::string_view(buf, tok.size()));
        }
        if (tok != last_token_) {
            last_token_.assign(tok);
            last_element_ = atomic::symbol_to_atomic_num(atomic::capitalize(tok));
        }
        return last_element_;
    }

private:
    static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
    static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    std::string last_token_;
    uint8_t last_element_ = 0;
};

// Electron counts an effective core potential takes away: the noble-gas cores
// and the filled 3d / 4d shells after them, and, for the 4f- and 5f-in-core
// potentials of the lanthanides and actinides, every count from 46 up.
inline bool is_core_size(int removed) {
    return removed == 2 || removed == 10 || removed == 18 || removed == 28 || removed == 36 ||
           (removed >= 46 && removed <= 92);
}

// The element of a centre whose file gives both an atomic number (or nuclear
// charge) and a label. A run with effective core potentials removes the core
// electrons "and the same number of protons", and several programs then write
// the reduced charge where the atomic number belongs (copper with a
// ten-electron core shows 19, potassium). A label that is itself an element
// symbol lying a core size above the number names the element; any other
// disagreement (a "CA" label on a carbon) leaves the number in charge.
inline uint8_t element_from_number_or_label(uint8_t number, uint8_t from_label) {
    if (from_label > number && is_core_size(from_label - number)) return from_label;
    return number;
}

}  // namespace zerith::symbols
