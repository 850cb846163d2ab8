// Result<T>: a reader's answer, either the record or the message that explains
// why the input could not be read. Bad input is never an exception.
#pragma once

#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <optional>
#include <stdexcept>
#endif

namespace zerith {

#if defined(__cpp_lib_expected)

template <class T>
using Result = std::expected<T, std::string>;

// `return fail(msg);` inside a function returning Result<T>.
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

#else

// The same interface for standard libraries without std::expected (the
// fuzzing build uses clang, whose concepts level hides libstdc++'s
// std::expected).
struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class Result {
public:
    Result(const T& v) : value_(v) {}
    Result(T&& v) : value_(std::move(v)) {}
    Result(Failure f) : error_(std::move(f.message)) {}
    template <class U>
        requires std::is_constructible_v<T, U&&>
    Result(U&& v) : value_(std::forward<U>(v)) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    T& operator*() & { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& value() & {
        if (!value_) throw std::logic_error("Result holds an error");
        return *value_;
    }
    T&& value() && {
        if (!value_) throw std::logic_error("Result holds an error");
        return std::move(*value_);
    }
    template <class U>
    T value_or(U&& fallback) const& {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    std::string& error() & { return error_; }
    const std::string& error() const& { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure f) : ok_(false), error_(std::move(f.message)) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const {
        if (!ok_) throw std::logic_error("Result holds an error");
    }
    std::string& error() & { return error_; }
    const std::string& error() const& { return error_; }

private:
    bool ok_ = true;
    std::string error_;
};

#endif

}  // namespace zerith
