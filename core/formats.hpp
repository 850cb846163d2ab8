// The format table (formats.inc) as data: one record per module function, for
// the code that answers questions about formats (which file name, which
// bonds) and for the tests. The readers' declarations live in readers.hpp.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "text.hpp"

namespace zerith::formats {

// What the Python function takes.
enum class Args { Text, Data, TwoTexts, Path, Custom };
// What it returns.
enum class Returns { Structure, Trajectory, Spectrum, Bonds, Custom };

struct Format {
    std::string_view name;  // the Python function
    Args args;
    Returns result;
    std::string_view module;         // core namespace of the entry point ("" for functions)
    std::string_view entry;          // entry point inside it
    std::string_view params;         // Python parameter list
    std::string_view suffixes;       // space-separated lower-case file-name endings
    std::string_view bond_suffixes;  // the endings whose files' own bonds are shown by default
    std::string_view names;          // space-separated upper-case names files are called by
    std::string_view writes;         // the write_structure format writing it, or ""
    std::string_view doc;            // docstring after the signature head
};

inline constexpr Format kTable[] = {
#define ZERITH_READER(name, args, result, module, entry, params, suffixes, bond_suffixes, names, writes, doc) \
    {#name, Args::args, Returns::result, #module, #entry, params, suffixes, bond_suffixes, names, writes, doc},
#define ZERITH_FUNCTION(name, params, doc) {#name, Args::Custom, Returns::Custom, "", "", params, "", "", "", "", doc},
#include "formats.inc"
#undef ZERITH_FUNCTION
#undef ZERITH_READER
};

// The number of rows: the module registers exactly this many functions.
inline constexpr size_t kRows = std::size(kTable);

inline constexpr std::span<const Format> table() { return kTable; }

// Calls f(word) for each word of a list separated by spaces or commas: the
// endings of a suffix list, the names of a parameter list ("prmtop, inpcrd").
template <class F>
constexpr void each_word(std::string_view list, F&& f) {
    size_t i = 0;
    while (i < list.size()) {
        const size_t end = list.find_first_of(" ,", i);
        const std::string_view word = list.substr(i, end == std::string_view::npos ? end : end - i);
        if (!word.empty()) f(word);
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
}

constexpr size_t count_words(std::string_view list) {
    size_t n = 0;
    each_word(list, [&](std::string_view) { ++n; });
    return n;
}

// Endings of compressed files: a name ending in one answers as the name
// without it ("1abc.pdb.gz" is a PDB file), which is how read(path) opens it.
inline constexpr std::string_view kCompressedSuffixes[] = {".gz", ".bz2", ".xz"};

// The reader a file name is read with, and the word of its row that matched.
struct NameMatch {
    const Format* format = nullptr;  // null: the name tells no format
    std::string_view word;           // the matching ending (".pdb") or name ("POSCAR")

    explicit operator bool() const { return format != nullptr; }
    // The file carries the bonds shown by default: the matched ending is one
    // of the row's bond_suffixes.
    bool carries_bonds() const {
        bool found = false;
        if (format) each_word(format->bond_suffixes, [&](std::string_view s) { found = found || s == word; });
        return found;
    }
};

// THE file-name matcher, behind both read(path) and default_bond_source. The
// name is taken after its last '/'; one compression ending (.gz .bz2 .xz, any
// case) comes off. Then every reader row's endings are matched against the
// end of the name and its names against the start, both ignoring ASCII case;
// the longest word matching wins, the earlier row on a tie ("POSCAR.pdb" is a
// VASP file, ".pdb" being shorter than "POSCAR").
inline NameMatch match_name(std::string_view filename) {
    const size_t slash = filename.rfind('/');
    std::string_view base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    for (std::string_view z : kCompressedSuffixes) {
        if (text::ends_with_ci(base, z)) {
            base.remove_suffix(z.size());
            break;
        }
    }
    auto starts_with_name = [&](std::string_view name) {
        if (base.size() < name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (text::ascii_upper(base[i]) != name[i]) return false;
        return true;
    };
    NameMatch best;
    for (const Format& f : table()) {
        each_word(f.suffixes, [&](std::string_view s) {
            if (s.size() > best.word.size() && text::ends_with_ci(base, s)) best = {&f, s};
        });
        each_word(f.names, [&](std::string_view n) {
            if (n.size() > best.word.size() && starts_with_name(n)) best = {&f, n};
        });
    }
    return best;
}

}  // namespace zerith::formats
