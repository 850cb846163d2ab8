#include "json.hpp"

#include "text.hpp"

namespace zerith::json {

std::optional<std::string> utf8_error(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Length of the sequence the lead byte announces, and the range its
        // second byte must fall in (no overlong forms, no surrogates, nothing
        // above U+10FFFF).
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            len = 3;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        else
            return text::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        // Count the bytes that continue the character correctly.
        size_t good = 1;
        while (good < len && i + good < n) {
            const unsigned char b = s[i + good];
            const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++good;
        }
        if (good == len) {
            i += len;
            continue;
        }
        if (i + good == n) return text::format("incomplete utf-8 byte sequence from index {}", i);
        return text::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
    }
    return std::nullopt;
}

Result<Value> parse(std::string_view text) {
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const Value::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2:
        // ..." : the bracketed id says nothing to a reader of the message.
        std::string_view what = e.what();
        if (!what.empty() && what.front() == '[') {
            const size_t close = what.find("] ");
            if (close != std::string_view::npos) what.remove_prefix(close + 2);
        }
        return fail(std::string(what));
    }
}

}  // namespace zerith::json
