// Result<T>: a reader's answer, either the record or the message that explains
// why the input could not be read. Bad input is never an exception.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zerith {

template <class T>
using Result = std::expected<T, std::string>;

// `return fail(msg);` inside a function returning Result<T>.
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace zerith
