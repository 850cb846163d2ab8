// AMBER topology (prmtop, also called parm7) and coordinate files (inpcrd,
// restart rst7), written by tleap, ParmEd, CHAMBER and the AMBER engines.
//
// A prmtop is a sequence of sections, each opened by a "%FLAG NAME" line and a
// "%FORMAT(10I8)"-style line giving the Fortran layout of its data lines;
// "%COMMENT" lines may sit between the two, and a "%VERSION" line leads the
// file. This reader needs few sections:
//
//     POINTERS                 NATOM is the first of its integers
//     ATOM_NAME                4-byte names, 20 per line
//     ATOMIC_NUMBER            one integer per atom (files since 2010); older
//                              files leave it out and the element is guessed
//                              from the name
//     RESIDUE_POINTER          first atom (1-based) of each residue
//     BONDS_INC_HYDROGEN       triples (3*i, 3*j, type) with 0-based i, j:
//     BONDS_WITHOUT_HYDROGEN   the coordinate-array offsets of the two atoms
//     BOX_DIMENSIONS           beta, a, b, c of a periodic system
//
//     RESIDUE_LABEL            4-byte residue names, one per residue; with
//                              RESIDUE_POINTER they tell the residue of each
//                              atom, which decides how a name is read when
//                              ATOMIC_NUMBER is missing (CA is the alpha carbon
//                              in a protein, calcium in an ion residue)
//
// The coordinate file has a title line, a line with the atom count (and the
// time, for restarts), then the coordinates as 6F12.7: six fixed 12-byte
// fields per line. A restart may follow them with the velocities (on a new
// line, same layout) and the box line a, b, c, alpha, beta, gamma closes a
// periodic file. The fields are fixed columns, not white-space separated: a
// value that fills all twelve bytes (-100.1234567) touches its neighbour.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atomic.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace zerith::amber {

namespace {

// ---------------------------------------------------------------- sections

enum Flag : size_t {
    kPointers,
    kAtomName,
    kAtomicNumber,
    kResiduePointer,
    kResidueLabel,
    kBondsIncHydrogen,
    kBondsWithoutHydrogen,
    kBoxDimensions,
    kFlagCount
};

constexpr std::array<std::string_view, kFlagCount> kFlagNames = {
    "POINTERS",      "ATOM_NAME",          "ATOMIC_NUMBER",          "RESIDUE_POINTER",
    "RESIDUE_LABEL", "BONDS_INC_HYDROGEN", "BONDS_WITHOUT_HYDROGEN", "BOX_DIMENSIONS",
};

// The data text of each section this reader uses, as a slice of the file: the
// lines after the section's %FORMAT line up to the next %FLAG line. Absent when
// the file has no such section; empty when its %FORMAT line is missing. A flag
// given twice keeps its later section.
using Sections = std::array<std::optional<std::string_view>, kFlagCount>;

std::optional<size_t> flag_index(std::string_view name) {
    for (size_t k = 0; k < kFlagCount; ++k)
        if (kFlagNames[k] == name) return k;
    return std::nullopt;
}

// Only lines that begin with '%' change the state, so the scan jumps from one
// '%' at the start of a line to the next; the data lines in between are not
// split. Lines between %FLAG and %FORMAT are skipped; after %FORMAT every line
// up to the next %FLAG is data, whatever it begins with.
Sections cut_sections(std::string_view text) {
    Sections sections;
    const char* const begin = text.data();
    const size_t size = text.size();
    std::optional<size_t> current;  // flag of the open section, if this reader uses it
    bool open = false;              // a section is open (used or not)
    bool waiting = false;           // its %FORMAT line not seen yet
    size_t data_start = 0;

    auto close_at = [&](size_t end) {
        if (open && current) {
            sections[*current] = waiting ? std::string_view() : text.substr(data_start, end - data_start);
        }
    };

    size_t pos = 0;
    while (pos < size) {
        const void* hit = std::memchr(begin + pos, '%', size - pos);
        if (hit == nullptr) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - begin);
        const void* nl = std::memchr(begin + at, '\n', size - at);
        const size_t eol = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : size;
        const size_t next = nl ? eol + 1 : size;
        if (at != 0 && begin[at - 1] != '\n') {  // not at the start of a line
            pos = at + 1;
            continue;
        }
        std::string_view line = text.substr(at, eol - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("%FLAG")) {
            close_at(at);
            open = true;
            waiting = true;
            current = flag_index(text::trim(line.substr(5)));
        } else if (waiting && line.starts_with("%FORMAT")) {
            waiting = false;
            data_start = next;
        }
        pos = next;
    }
    close_at(size);
    return sections;
}

// ---------------------------------------------------------------- integers

// A token as a quoted text with the escapes of a debug representation.
std::string debug_quoted(std::string_view token) {
    std::string out = "\"";
    for (char ch : token) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 15];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// The white-space separated integers of a section, one at a time.
class IntReader {
public:
    explicit IntReader(std::optional<std::string_view> data) : tokens_(data.value_or(std::string_view())) {}

    // True with the next value, false at the end; a token that does not read
    // sets the error and ends the reading.
    bool next(int64_t& value) {
        std::string_view token;
        if (!tokens_.next(token)) return false;
        if (auto v = text::parse_i64(token)) {
            value = *v;
            return true;
        }
        error_ = text::format("amber: cannot parse integer {}", debug_quoted(token));
        return false;
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    text::Tokens tokens_;
    std::optional<std::string> error_;
};

// Reads a whole section for its errors only.
Result<void> check_ints(std::optional<std::string_view> data) {
    IntReader ints(data);
    int64_t v;
    while (ints.next(v)) {
    }
    if (ints.error()) return fail(*ints.error());
    return {};
}

// ---------------------------------------------------------------- names

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        const char32_t c = text::decode_utf8(s, i, len);
        if (c == 0xFFFD && len == 1) return false;
        i += len;
    }
    return true;
}

// Element of a 4-byte name field in a residue of one kind (protein, nucleic
// acid or water, or anything else), remembered per (field, kind): a topology
// repeats a handful of names many times.
class NameElements {
public:
    uint8_t get(std::string_view field, std::string_view name, bool polymer) {
        uint32_t key = 0;
        std::memcpy(&key, field.data(), field.size());
        const uint8_t tag = static_cast<uint8_t>(field.size() | (polymer ? 8 : 0));
        Slot& s = slots_[((key ^ (polymer ? 0x5bd1e995u : 0u)) * 0x9E3779B1u) >> 26];
        if (!s.used || s.key != key || s.tag != tag) {
            s = Slot{key, tag, polymer ? atomic::element_from_first_letter(name) : atomic::element_from_atom_name(name),
                     true};
        }
        return s.z;
    }

private:
    struct Slot {
        uint32_t key = 0;
        uint8_t tag = 0;
        uint8_t z = 0;
        bool used = false;
    };
    Slot slots_[64];
};

// The non-empty 4-byte fields of a name section, each trimmed (a field that
// is not valid UTF-8 counts as empty), at most `limit`, handed to f in order.
template <class F>
void each_name(std::optional<std::string_view> data, size_t limit, F&& f) {
    size_t count = 0;
    text::LineReader lines(data.value_or(std::string_view()));
    std::string_view line;
    while (count < limit && lines.next(line)) {
        for (size_t at = 0; at < line.size() && count < limit; at += 4) {
            const std::string_view field = line.substr(at, 4);
            if (!valid_utf8(field)) continue;
            const std::string_view name = text::trim(field);
            if (name.empty()) continue;
            f(field, name);
            ++count;
        }
    }
}

// For each atom, whether its residue is a standard residue of a protein, a
// nucleic acid or water: RESIDUE_LABEL names the residues, RESIDUE_POINTER
// gives the 1-based first atom of each. Atoms before the first pointer, or
// without the sections, belong to no known residue.
std::vector<bool> polymer_atoms(std::optional<std::string_view> labels, std::optional<std::string_view> pointers,
                                size_t n) {
    std::vector<bool> out(n, false);
    std::vector<bool> kinds;
    each_name(labels, n, [&](std::string_view, std::string_view name) {
        kinds.push_back(atomic::is_polymer_or_water_residue(name));
    });
    IntReader ints(pointers);
    int64_t first;
    std::vector<size_t> starts;
    while (starts.size() < kinds.size() && ints.next(first))
        starts.push_back(first < 1 ? 0 : static_cast<size_t>(first - 1));
    for (size_t r = 0; r < starts.size(); ++r) {
        const size_t end = r + 1 < starts.size() ? std::min(starts[r + 1], n) : n;
        for (size_t i = std::min(starts[r], n); i < end; ++i) out[i] = kinds[r];
    }
    return out;
}

// Elements guessed from ATOM_NAME, in the residues the topology gives.
std::vector<uint8_t> elements_from_names(const Sections& sections, size_t limit) {
    std::vector<uint8_t> out;
    out.reserve(limit);
    const std::vector<bool> polymer = polymer_atoms(sections[kResidueLabel], sections[kResiduePointer], limit);
    NameElements cache;
    each_name(sections[kAtomName], limit, [&](std::string_view field, std::string_view name) {
        out.push_back(cache.get(field, name, polymer[out.size()]));
    });
    return out;
}

// ---------------------------------------------------------------- the topology

Result<size_t> read_natom(const Sections& sections, size_t text_size) {
    IntReader ints(sections[kPointers]);
    std::optional<int64_t> natom;
    int64_t v;
    while (ints.next(v))
        if (!natom) natom = v;
    if (ints.error()) return fail(*ints.error());
    if (!natom) return fail("POINTERS missing NATOM");
    if (*natom == 0) return fail("NATOM is 0 in prmtop");
    if (*natom < 0) return fail(text::format("NATOM is negative in prmtop: {}", *natom));
    // Every atom takes bytes of the file (its name alone takes four), so a
    // count beyond the file's size is a corrupt header, not a topology: it is
    // refused before the atoms are allocated.
    if (static_cast<uint64_t>(*natom) > text_size || static_cast<uint64_t>(*natom) > UINT32_MAX)
        return fail(text::format("NATOM={} in prmtop is more than its {} bytes can describe", *natom, text_size));
    return static_cast<size_t>(*natom);
}

// Bond triples (3*i, 3*j, type) appended as (i, j); an incomplete last triple,
// negative offsets and atoms beyond NATOM are passed over.
Result<void> read_bonds(std::optional<std::string_view> data, size_t natom, std::vector<BondPair>& bonds) {
    IntReader ints(data);
    int64_t t[3];
    int k = 0;
    while (ints.next(t[k])) {
        if (++k < 3) continue;
        k = 0;
        if (t[0] < 0 || t[1] < 0) continue;
        const uint64_t i = static_cast<uint64_t>(t[0]) / 3, j = static_cast<uint64_t>(t[1]) / 3;
        if (i < natom && j < natom) bonds.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    }
    if (ints.error()) return fail(*ints.error());
    return {};
}

// BOX_DIMENSIONS: beta, a, b, c (one angle for all three, as AMBER keeps only
// orthorhombic and truncated-octahedron boxes).
std::optional<Cell> read_box(std::optional<std::string_view> data) {
    if (!data) return std::nullopt;
    float v[5];  // room for a fifth number, which makes the section unusable
    if (text::numbers_in(*data, v, 5) != 4 || !(v[1] > 0.0f) || !(v[2] > 0.0f) || !(v[3] > 0.0f)) return std::nullopt;
    return cell_params_to_matrix_snapped(v[1], v[2], v[3], v[0], v[0], v[0]);
}

// ---------------------------------------------------------------- coordinates

// The numbers after the count line, read in fixed 12-byte fields. A line
// whose fields do not all read (a free-format line of other widths) is read
// at white space instead. Values go straight into the positions while they
// last; after them only the count and the last six are kept (the box of a
// periodic file closes it).
struct CoordinateReader {
    explicit CoordinateReader(std::vector<float>& out) : positions(out) {}

    std::vector<float>& positions;
    size_t count = 0;
    std::array<float, 6> last{};  // ring of the last six values
    // The first field that did not read: the number of values before it, its
    // line and its text.
    std::optional<size_t> bad_at;
    size_t bad_line = 0;
    std::string_view bad_text;

    void add(float v) {
        if (count < positions.size()) positions[count] = v;
        last[count % 6] = v;
        ++count;
    }

    void unreadable(std::string_view token, size_t line_no) {
        if (bad_at) return;
        bad_at = count;
        bad_line = line_no;
        bad_text = token;
    }

    // Fixed fields; false (and nothing kept) when one of them does not read,
    // with that field in `bad`.
    bool fixed_fields(std::string_view line, std::string_view& bad) {
        const size_t start = count;
        const std::array<float, 6> saved = last;
        for (size_t at = 0; at < line.size(); at += 12) {
            const std::string_view field = text::trim(line.substr(at, 12));
            if (field.empty()) continue;
            const auto f = text::parse_f32(field);
            if (!f) {
                bad = field;
                // Roll back what this line added (positions past the count
                // are written again or never read).
                count = start;
                last = saved;
                return false;
            }
            add(*f);
        }
        return true;
    }

    void line(std::string_view line, size_t line_no) {
        std::string_view bad_field;
        if (fixed_fields(line, bad_field)) return;
        // Named by its fixed field when the line is unreadable both ways.
        text::Tokens tokens(line);
        std::string_view token;
        while (tokens.next(token)) {
            if (auto f = text::parse_f32(token))
                add(*f);
            else
                unreadable(bad_field, line_no);
        }
    }

    // The six values ending the file, oldest first.
    std::array<float, 6> last_six() const {
        std::array<float, 6> out;
        for (size_t k = 0; k < 6; ++k) out[k] = last[(count + k) % 6];
        return out;
    }
};

}  // namespace

Result<ParsedStructure> parse_prmtop(std::string_view text) {
    const Sections sections = cut_sections(text);
    auto natom = read_natom(sections, text.size());
    if (!natom) return fail(std::move(natom.error()));
    const size_t n = *natom;

    ParsedStructure s;
    s.n_atoms = n;

    // Elements: one per atom whatever the length of the list they come from
    // (a short list is padded with 0, a long one cut).
    if (sections[kAtomicNumber]) {
        s.elements.reserve(n);
        IntReader ints(sections[kAtomicNumber]);
        int64_t z;
        while (ints.next(z))
            if (s.elements.size() < n) s.elements.push_back(z < 1 ? 0 : z > 255 ? 255 : static_cast<uint8_t>(z));
        if (ints.error()) return fail(*ints.error());
    } else {
        s.elements = elements_from_names(sections, n);
    }
    s.elements.resize(n, 0);

    if (auto r = check_ints(sections[kResiduePointer]); !r) return fail(std::move(r.error()));

    // Bond sections hold one triple per 24 bytes in the usual 10I8 layout.
    const size_t bond_bytes =
        sections[kBondsIncHydrogen].value_or("").size() + sections[kBondsWithoutHydrogen].value_or("").size();
    s.bonds.reserve(bond_bytes / 24 + 1);
    if (auto r = read_bonds(sections[kBondsIncHydrogen], n, s.bonds); !r) return fail(std::move(r.error()));
    if (auto r = read_bonds(sections[kBondsWithoutHydrogen], n, s.bonds); !r) return fail(std::move(r.error()));

    s.box_matrix = read_box(sections[kBoxDimensions]);
    s.positions.assign(3 * n, 0.0f);
    return s;
}

Result<ParsedStructure> parse_amber(std::string_view prmtop, std::string_view inpcrd) {
    auto parsed = parse_prmtop(prmtop);
    if (!parsed) return parsed;
    ParsedStructure& s = *parsed;
    const size_t n = s.n_atoms;

    text::LineReader lines(inpcrd);
    std::string_view line;
    if (!lines.next(line)) return fail("inpcrd: missing title line");
    if (!lines.next(line)) return fail("inpcrd: missing NATOM line");
    std::string_view first;
    if (!text::Tokens(line).next(first)) return fail("inpcrd: empty NATOM line");
    const auto count = text::parse_u64(first);
    if (!count) return fail("inpcrd: cannot parse NATOM");
    if (*count != n) return fail(text::format("inpcrd NATOM={} but topology has {}", *count, n));

    CoordinateReader values(s.positions);
    while (lines.next(line)) values.line(line, lines.line_no());

    const size_t want = 3 * n;
    if (values.count < want)
        return fail(text::format("inpcrd: expected {} coordinate values but got {}", want, values.count));
    // A field that did not read among the coordinates would move every later
    // number onto the wrong atom.
    if (values.bad_at && *values.bad_at < want)
        return fail(text::format("inpcrd: cannot read coordinate {} on line {}", debug_quoted(values.bad_text),
                                 values.bad_line));

    // Coordinates, then perhaps velocities (as many again), then perhaps the
    // box: a box closes a file of 3N + 6 or 6N + 6 numbers. The restart's box
    // is the current one (a constant-pressure run changes it), so it replaces
    // the topology's.
    if (!values.bad_at && (values.count == want + 6 || values.count == 2 * want + 6)) {
        const auto b = values.last_six();
        if (b[0] > 0.0f && b[1] > 0.0f && b[2] > 0.0f)
            s.box_matrix = cell_params_to_matrix_snapped(b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    return parsed;
}

}  // namespace zerith::amber
