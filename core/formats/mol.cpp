// MDL Molfile and SD reader.
//
// A molfile is the connection table of one molecule: three header lines, a
// counts line, then atoms and bonds. The V2000 form (ChemDraw, RDKit, Open
// Babel, most cheminformatics toolkits and databases) uses fixed byte columns
// followed by a property block of "M  XXX" lines; the V3000 form writes
// keyword lines prefixed "M  V30 " that may continue on the next line after a
// trailing " -". An SD file is a sequence of molfiles (plus data items), each
// ended by "$$$$"; only its first record is read here and the others are
// counted for a warning.
//
// Bonds and orders always come from the file; no bond is inferred. Formal
// charges and isotope masses travel as optional per-atom scalar channels.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atomic.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace zerith::mol {

namespace {

using text::format;

// A per-atom value that is zero for most atoms of most files (formal charge,
// isotope mass). No list exists until an atom gets a value other than +0;
// then zeros stand in for the atoms before it. An empty list means all zero.
class SparseColumn {
public:
    // The value of atom `index`, the atoms being added in order.
    void push(size_t index, float v, size_t capacity) {
        if (values_.empty()) {
            if (std::bit_cast<uint32_t>(v) == 0) return;
            materialize(index, capacity);
        }
        values_.push_back(v);
    }
    // Overwrites atom `index` of `n` atoms.
    void set(size_t index, float v, size_t n) {
        if (values_.empty()) {
            if (std::bit_cast<uint32_t>(v) == 0) return;
            materialize(n, n);
        }
        values_[index] = v;
    }
    void clear() { values_.clear(); }
    // One value per atom, or empty when all are zero.
    std::vector<float> take(size_t n) {
        if (!values_.empty()) values_.resize(n, 0.0f);
        return std::move(values_);
    }

private:
    void materialize(size_t zeros, size_t capacity) {
        values_.reserve(std::max(zeros + 1, capacity));
        values_.assign(zeros, 0.0f);
    }

    std::vector<float> values_;
};

// The working lists both connection-table forms fill.
struct Table {
    std::vector<float> positions;
    std::vector<uint8_t> elements;
    std::vector<BondPair> bonds;
    std::vector<uint8_t> orders;
    SparseColumn charges;
    SparseColumn masses;  // mass difference or absolute mass

    void reserve(size_t atoms, size_t bonds_) {
        positions.reserve(3 * atoms);
        elements.reserve(atoms);
        bonds.reserve(bonds_);
        orders.reserve(bonds_);
    }
    // Adds one atom.
    void add_atom(float x, float y, float z, uint8_t element, float charge, float mass) {
        const size_t index = elements.size();
        positions.insert(positions.end(), {x, y, z});
        elements.push_back(element);
        charges.push(index, charge, elements.capacity());
        masses.push(index, mass, elements.capacity());
    }
    void clear() {
        positions.clear();
        elements.clear();
        bonds.clear();
        orders.clear();
        charges.clear();
        masses.clear();
    }
};

// One fixed-width unsigned field: bytes start..min(end, line length), trimmed.
Result<uint64_t> parse_mol_int(std::string_view line, size_t start, size_t end) {
    const size_t stop = std::min(end, line.size());
    if (stop <= start) return fail(format("field {}..{} out of range", start, stop));
    const std::string_view field = line.substr(start, stop - start);
    if (auto v = text::parse_u64(text::trim(field))) return *v;
    // A column boundary inside a multi-byte character leaves a broken byte
    // sequence in the field; it cannot be a number, and quoting it would put
    // invalid UTF-8 into the message.
    if (!text::is_char_boundary(line, start) || !text::is_char_boundary(line, stop))
        return fail(format("field {}..{} splits a multi-byte character", start, stop));
    return fail(format("cannot parse integer from '{}'", field));
}

// One fixed-width signed field that is only informative: no value on any failure.
std::optional<int64_t> parse_mol_int_signed(std::string_view line, size_t start, size_t end) {
    const size_t stop = std::min(end, line.size());
    if (stop <= start) return std::nullopt;
    return text::parse_i64(text::trim(line.substr(start, stop - start)));
}

// Bond type numbers 0..255 with an optional '+'; anything else is single.
uint8_t order_or_single(std::string_view s) {
    auto v = text::parse_u64(s);
    return v && *v <= 255 ? static_cast<uint8_t>(*v) : uint8_t{1};
}

// The V2000 charge code of the atom block.
float charge_from_code(int64_t code) {
    switch (code) {
        case 1: return 3.0f;
        case 2: return 2.0f;
        case 3: return 1.0f;
        case 5: return -1.0f;
        case 6: return -2.0f;
        case 7: return -3.0f;
        default: return 0.0f;  // 0, 4 (doublet radical) and anything else
    }
}

// A bond's 0-based pair, smaller index first, from its 1-based atom numbers.
// Numbers outside 1..n_atoms would point past the atom list (0 would wrap to
// 2^32 - 1), so such a bond fails the parse rather than being dropped silently.
Result<BondPair> bond_pair(uint64_t a, uint64_t b, size_t n_atoms, size_t bond_no) {
    for (uint64_t k : {a, b}) {
        if (k == 0 || k > n_atoms)
            return fail(format("MOL bond {} references atom {} but the molecule has {} atom{}", bond_no, k, n_atoms,
                               text::plural(n_atoms)));
    }
    const auto i = static_cast<uint32_t>(a - 1), j = static_cast<uint32_t>(b - 1);
    return BondPair(std::min(i, j), std::max(i, j));
}

std::optional<ScalarChannel> nonzero_channel(const char* name, std::vector<float> values) {
    // NaN != 0, so a NaN keeps the channel.
    if (values.empty() || std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }))
        return std::nullopt;
    ScalarChannel c;
    c.name = name;
    c.frames.push_back(ScalarFrame{std::move(values)});
    return c;
}

std::optional<std::string> extra_records_warning(size_t n) {
    if (n == 0) return std::nullopt;
    return format("file contains {} additional SDF record{}; only the first is shown", n, text::plural(n));
}

// The lines, split only as far as the reader has looked: an SD file's later
// records are never split, and the blocks read line by line let go of the
// lines they have passed.
using text::LineWindow;

// The line of text holding byte pos: [start, end) without the line feed.
std::pair<size_t, size_t> line_around(std::string_view text, size_t pos) {
    const size_t nl_before = text.rfind('\n', pos);
    const size_t start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const size_t nl_after = text.find('\n', pos);
    return {start, nl_after == std::string_view::npos ? text.size() : nl_after};
}

// Number of "$$$$" delimiter lines (trimmed) followed, after any blank lines,
// by a line that is neither blank nor another delimiter: the SD records after
// the first. Found by searching for "$$$$" rather than walking every line, so
// counting the records of a large SD file costs one memchr-speed pass.
size_t count_extra_records(std::string_view text) {
    size_t count = 0;
    size_t pos = 0;
    while ((pos = text.find("$$$$", pos)) != std::string_view::npos) {
        auto [start, end] = line_around(text, pos);
        pos = end;  // one verdict per line
        if (text::trim(text.substr(start, end - start)) != "$$$$") continue;
        // The first non-blank line after the delimiter decides.
        while (end < text.size()) {
            auto [next_start, next_end] = line_around(text, end + 1);
            const std::string_view next = text::trim(text.substr(next_start, next_end - next_start));
            end = next_end;
            if (next.empty()) continue;
            if (next != "$$$$") ++count;  // a following delimiter is examined in its turn
            break;
        }
    }
    return count;
}

ParsedStructure assemble(Table&& t) {
    ParsedStructure s;
    s.n_atoms = t.elements.size();
    s.positions = std::move(t.positions);
    s.elements = std::move(t.elements);
    s.bonds = std::move(t.bonds);
    s.bond_orders = std::move(t.orders);
    if (auto c = nonzero_channel("formal_charge", t.charges.take(s.n_atoms)))
        s.scalar_channels.push_back(std::move(*c));
    if (auto c = nonzero_channel("isotope_mass_delta", t.masses.take(s.n_atoms)))
        s.scalar_channels.push_back(std::move(*c));
    return s;
}

// ---------------------------------------------------------------- V2000

Result<ParsedStructure> parse_v2000(LineWindow& lines) {
    const std::string_view counts = lines[3];
    auto atoms_r = parse_mol_int(counts, 0, 3);
    if (!atoms_r) return fail(std::move(atoms_r.error()));
    auto bonds_r = parse_mol_int(counts, 3, 6);
    if (!bonds_r) return fail(std::move(bonds_r.error()));
    const uint64_t n_atoms = *atoms_r, n_bonds = *bonds_r;
    if (n_atoms == 0) return fail("MOL file has zero atoms");
    // The fields are at most three digits wide, so the sum cannot overflow;
    // once it is checked against the line count the counts are bounded by the input.
    if (!lines.has(3 + n_atoms + n_bonds))
        return fail(format("MOL file too short: expected {} atom + {} bond lines", n_atoms, n_bonds));

    Table t;
    t.reserve(n_atoms, n_bonds);
    std::string_view tok[6];
    for (size_t k = 1; k <= n_atoms; ++k) {
        const std::string_view line = lines[3 + k];
        std::optional<float> x, y, z;
        std::string_view symbol;
        std::optional<int64_t> mass_diff, code;
        if (line.size() >= 34) {
            x = text::parse_f32(text::trim(line.substr(0, 10)));
            y = text::parse_f32(text::trim(line.substr(10, 10)));
            z = text::parse_f32(text::trim(line.substr(20, 10)));
            symbol = text::trim(line.substr(31, 3));
            mass_diff = parse_mol_int_signed(line, 34, 36);
            code = parse_mol_int_signed(line, 36, 39);
        } else {
            const size_t n = text::split_tokens(line, tok, 6);
            if (n < 4) return fail(format("MOL atom line {} too short", k));
            x = text::parse_f32(tok[0]);
            y = text::parse_f32(tok[1]);
            z = text::parse_f32(tok[2]);
            symbol = tok[3];
            if (n > 4) mass_diff = text::parse_i64(tok[4]);
            if (n > 5) code = text::parse_i64(tok[5]);
        }
        if (!x) return fail(format("bad x at atom {}", k));
        if (!y) return fail(format("bad y at atom {}", k));
        if (!z) return fail(format("bad z at atom {}", k));
        t.add_atom(*x, *y, *z, atomic::element_from_symbol(symbol), charge_from_code(code.value_or(0)),
                   static_cast<float>(mass_diff.value_or(0)));
    }

    for (size_t k = 1; k <= n_bonds; ++k) {
        const std::string_view line = lines[3 + n_atoms + k];
        uint64_t a, b;
        uint8_t order;
        if (line.size() >= 9) {
            auto ar = parse_mol_int(line, 0, 3);
            if (!ar) return fail(std::move(ar.error()));
            auto br = parse_mol_int(line, 3, 6);
            if (!br) return fail(std::move(br.error()));
            a = *ar;
            b = *br;
            auto type = parse_mol_int(line, 6, 9);
            order = type ? static_cast<uint8_t>(*type & 0xFF) : uint8_t{1};
        } else {
            const size_t n = text::split_tokens(line, tok, 3);
            if (n < 3) return fail(format("MOL bond line {} too short", k));
            auto ar = text::parse_u32(tok[0]);
            if (!ar) return fail(format("bad bond atom1 at bond {}", k));
            auto br = text::parse_u32(tok[1]);
            if (!br) return fail(format("bad bond atom2 at bond {}", k));
            a = *ar;
            b = *br;
            order = order_or_single(tok[2]);
        }
        auto pair = bond_pair(a, b, n_atoms, k);
        if (!pair) return fail(std::move(pair.error()));
        t.bonds.push_back(*pair);
        t.orders.push_back(order);
    }

    // Property block: M  CHG and M  ISO replace the atom block's charges and
    // masses wholesale as soon as one such line exists.
    bool seen_chg = false, seen_iso = false;
    for (size_t i = 4 + n_atoms + n_bonds; lines.has(i); ++i) {
        lines.drop_before(i);
        const std::string_view line = text::trim_end(lines[i]);
        if (line.starts_with("M  END") || line == "$$$$") break;
        text::Tokens tokens(line);
        std::string_view m, key, count;
        if (!tokens.next(m) || m != "M" || !tokens.next(key) || !tokens.next(count)) continue;
        const bool is_chg = key == "CHG";
        if (!is_chg && key != "ISO") continue;
        SparseColumn& target = is_chg ? t.charges : t.masses;
        bool& seen = is_chg ? seen_chg : seen_iso;
        if (!seen) {
            target.clear();
            seen = true;
        }
        std::string_view atom_tok, value_tok;
        while (tokens.next(atom_tok) && tokens.next(value_tok)) {
            auto atom = text::parse_u64(atom_tok);
            auto value = text::parse_f32(value_tok);
            if (!atom || !value || *atom == 0 || *atom > n_atoms) continue;
            target.set(*atom - 1, *value, n_atoms);
        }
    }
    return assemble(std::move(t));
}

// ---------------------------------------------------------------- V3000

enum class Keyword { Begin, End, Counts, Other };

Keyword keyword_of(std::string_view tok) {
    if (tok == "BEGIN") return Keyword::Begin;
    if (tok == "END") return Keyword::End;
    if (tok == "COUNTS") return Keyword::Counts;
    return Keyword::Other;
}

struct V3000State {
    Table t;
    bool in_atoms = false;
    bool in_bonds = false;
    uint64_t announced_atoms = 0;
    size_t max_lines = 0;  // lines the rest of the text can hold: bounds a COUNTS reserve
};

// Handles one logical line (continuations already joined).
std::optional<std::string> v3000_line(V3000State& st, std::string_view logical) {
    text::Tokens tokens(logical);
    std::string_view first;
    if (!tokens.next(first)) return std::nullopt;
    switch (keyword_of(first)) {
        case Keyword::Begin:
        case Keyword::End: {
            const bool begin = first == "BEGIN";
            std::string_view block;
            tokens.next(block);
            if (block == "ATOM") {
                st.in_atoms = begin;
                if (begin) st.in_bonds = false;
            } else if (block == "BOND") {
                st.in_bonds = begin;
                if (begin) st.in_atoms = false;
            }
            return std::nullopt;
        }
        case Keyword::Counts: {
            std::string_view na, nb;
            if (!tokens.next(na) || !tokens.next(nb)) return "V3000 COUNTS line too short";
            auto atoms = text::parse_u64(na);
            if (!atoms) return "bad atom count in V3000 COUNTS";
            auto bonds = text::parse_u64(nb);
            if (!bonds) return "bad bond count in V3000 COUNTS";
            // A COUNTS line restarts every list, charges and masses included, so
            // each channel keeps one value per atom of the table finally read.
            // The counts are untrusted: each atom or bond needs a line of its own.
            st.t.clear();
            st.t.reserve(std::min<uint64_t>(*atoms, st.max_lines), std::min<uint64_t>(*bonds, st.max_lines));
            st.announced_atoms = *atoms;
            return std::nullopt;
        }
        case Keyword::Other: break;
    }
    if (st.in_atoms) {
        // index type x y z aamap [KEY=VALUE ...]
        std::string_view tok[5];
        tok[0] = first;
        for (size_t k = 1; k < 5; ++k)
            if (!tokens.next(tok[k])) return std::nullopt;
        std::string_view type = tok[1];
        if (type.starts_with("[")) {
            // An atom list such as [N,O]: the first member stands for the atom.
            while (!type.empty() && (type.front() == '[' || type.front() == ']')) type.remove_prefix(1);
            while (!type.empty() && (type.back() == '[' || type.back() == ']')) type.remove_suffix(1);
            type = type.substr(0, type.find(','));
        }
        auto x = text::parse_f32(tok[2]);
        if (!x) return "bad x coord in V3000 atom block";
        auto y = text::parse_f32(tok[3]);
        if (!y) return "bad y coord in V3000 atom block";
        auto z = text::parse_f32(tok[4]);
        if (!z) return "bad z coord in V3000 atom block";
        float charge = 0.0f, mass = 0.0f;
        std::string_view kv;
        while (tokens.next(kv)) {  // the 6th token on
            if (kv.starts_with("CHG="))
                charge = text::parse_f32(kv.substr(4)).value_or(0.0f);
            else if (kv.starts_with("MASS="))
                mass = text::parse_f32(kv.substr(5)).value_or(0.0f);
        }
        st.t.add_atom(*x, *y, *z, atomic::element_from_symbol(type), charge, mass);
    } else if (st.in_bonds) {
        // index type atom1 atom2 [KEY=VALUE ...]
        std::string_view tok[3];
        for (auto& t : tok)
            if (!tokens.next(t)) return std::nullopt;
        const uint8_t order = order_or_single(tok[0]);
        auto a = text::parse_u32(tok[1]);
        if (!a) return "bad bond atom1 in V3000 bond block";
        auto b = text::parse_u32(tok[2]);
        if (!b) return "bad bond atom2 in V3000 bond block";
        // Atom numbers are checked once all atoms are known (see parse_v3000_ctab);
        // until then the 1-based numbers are kept as they are.
        st.t.bonds.emplace_back(*a, *b);
        st.t.orders.push_back(order);
    }
    return std::nullopt;
}

Result<ParsedStructure> parse_v3000_ctab(LineWindow& lines) {
    V3000State st;
    std::string pending, joined;
    bool has_pending = false;
    for (size_t i = 4; lines.has(i); ++i) {
        lines.drop_before(i);
        const std::string_view line = text::trim_end(lines[i]);
        if (line.starts_with("M  END") || line == "$$$$") break;
        if (!line.starts_with("M  V30")) continue;
        const std::string_view content = line.size() > 7 ? line.substr(7) : std::string_view();
        std::string_view logical = content;
        if (has_pending) {
            joined.assign(pending);
            joined.push_back(' ');
            joined.append(content);
            logical = joined;
        }
        const std::string_view trimmed = text::trim_end(logical);
        if (trimmed.ends_with(" -")) {
            pending.assign(trimmed.substr(0, trimmed.size() - 2));
            has_pending = true;
            continue;
        }
        has_pending = false;
        // An atom or bond line takes at least 14 bytes ("M  V30 1 1 1 2").
        st.max_lines = 1 + lines.rest().size() / 14;
        if (auto err = v3000_line(st, logical)) return fail(std::move(*err));
    }

    const size_t n_atoms = st.t.elements.size();
    if (n_atoms == 0) return fail("V3000 CTAB contains no atoms");
    if (st.announced_atoms != 0 && st.announced_atoms != n_atoms)
        return fail(format("V3000 atom count mismatch: COUNTS says {}, parsed {}", st.announced_atoms, n_atoms));
    // Turn the 1-based atom numbers into indices now that the atom count is final.
    for (size_t k = 0; k < st.t.bonds.size(); ++k) {
        auto pair = bond_pair(st.t.bonds[k].first, st.t.bonds[k].second, n_atoms, k + 1);
        if (!pair) return fail(std::move(pair.error()));
        st.t.bonds[k] = *pair;
    }
    return assemble(std::move(st.t));
}

}  // namespace

Result<ParsedStructure> parse(std::string_view text) {
    LineWindow lines(text);
    if (!lines.has(4)) return fail("MOL file too short");
    // Lines 1-3 are the header (name, program, comment); line 4 is the counts line.
    const bool v3000 = lines[3].find("V3000") != std::string_view::npos;
    auto result = v3000 ? parse_v3000_ctab(lines) : parse_v2000(lines);
    if (result) {
        if (auto w = extra_records_warning(count_extra_records(text))) result->warnings.push_back(std::move(*w));
    }
    return result;
}

}  // namespace zerith::mol
