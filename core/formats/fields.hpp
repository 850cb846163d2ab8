// White-space separated fields of a line, for the crystal-structure readers'
// number-heavy lines. The same split as text::Tokens, with an inline path for
// ASCII text: a field or gap holding a non-ASCII byte is handed to Tokens,
// which knows the Unicode white space.
#pragma once

#include <cstddef>
#include <string_view>

#include "text.hpp"

namespace zerith::fields {

class Fields {
public:
    explicit Fields(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

    bool next(std::string_view& tok) {
        while (p_ < end_ && text::is_ascii_space(*p_)) ++p_;
        if (p_ == end_) return false;
        const char* b = p_;
        while (p_ < end_ && !text::is_ascii_space(*p_)) {
            if (static_cast<unsigned char>(*p_) >= 0x80) {
                p_ = b;
                return slow(tok);
            }
            ++p_;
        }
        tok = std::string_view(b, static_cast<size_t>(p_ - b));
        return true;
    }

private:
    bool slow(std::string_view& tok) {
        text::Tokens t(std::string_view(p_, static_cast<size_t>(end_ - p_)));
        const bool ok = t.next(tok);
        const std::string_view rest = t.rest();
        p_ = rest.data();
        end_ = rest.data() + rest.size();
        return ok;
    }

    const char* p_;
    const char* end_;
};

// Up to max fields into out; returns how many were found.
inline size_t split(std::string_view s, std::string_view* out, size_t max) {
    Fields f(s);
    size_t n = 0;
    while (n < max && f.next(out[n])) ++n;
    return n;
}

}  // namespace zerith::fields
