// JSON documents as a tree of values, through nlohmann-json: objects, arrays,
// strings, booleans, null, and numbers that keep apart non-negative integers,
// negative integers and floats (the readers need that distinction).
//
// The adapter turns the library's exceptions into messages, so that bad input
// never escapes as an exception.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace zerith::json {

using Value = nlohmann::json;

// The first ill-formed UTF-8 sequence of the text, described as
// "invalid utf-8 sequence of {} bytes from index {}" or, when the text ends
// inside a character, "incomplete utf-8 byte sequence from index {}".
// Nothing for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view text);

// One JSON value, white space allowed around it. A failure carries the
// library's description of the fault (position and what was expected).
Result<Value> parse(std::string_view text);

}  // namespace zerith::json
