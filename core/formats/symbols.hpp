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

}  // namespace zerith::symbols
