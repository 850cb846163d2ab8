// The format table (formats.inc) as data: one record per module function, for
// the code that answers questions about formats (which suffix, which bonds) and
// for the tests. The readers' declarations live in readers.hpp.
#pragma once

#include <span>
#include <string_view>

namespace zerith::formats {

// What the Python function takes.
enum class Args { Text, Data, TwoTexts, Path, Custom };
// What it returns.
enum class Returns { Structure, Trajectory, Spectrum, Bonds, Custom };

struct Format {
    std::string_view name;           // the Python function
    Args args;
    Returns result;
    std::string_view module;         // core namespace of the entry point ("" for functions)
    std::string_view entry;          // entry point inside it
    std::string_view params;         // Python parameter list
    std::string_view suffixes;       // space-separated lower-case file-name endings
    std::string_view bond_suffixes;  // the endings whose files' own bonds are shown by default
    std::string_view doc;            // docstring after the signature head
    bool built;                      // false: planned, not registered yet
};

inline constexpr Format kTable[] = {
#define ZERITH_FORMAT_ROW(built, name, args, result, module, entry, params, suffixes, bond_suffixes, doc) \
    {#name, Args::args, Returns::result, #module, #entry, params, suffixes, bond_suffixes, doc, built},
#define ZERITH_READER(...) ZERITH_FORMAT_ROW(true, __VA_ARGS__)
#define ZERITH_PLANNED(...) ZERITH_FORMAT_ROW(false, __VA_ARGS__)
#define ZERITH_FUNCTION(name, params, doc) {#name, Args::Custom, Returns::Custom, "", "", params, "", "", doc, true},
#include "formats.inc"
#undef ZERITH_FUNCTION
#undef ZERITH_PLANNED
#undef ZERITH_READER
#undef ZERITH_FORMAT_ROW
};

inline constexpr std::span<const Format> table() { return kTable; }

// Calls f(suffix) for each space-separated ending of a suffix list.
template <class F>
constexpr void each_suffix(std::string_view list, F&& f) {
    while (!list.empty()) {
        const size_t space = list.find(' ');
        const std::string_view word = list.substr(0, space);
        if (!word.empty()) f(word);
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
}

}  // namespace zerith::formats
