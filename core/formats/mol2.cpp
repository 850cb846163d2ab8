// Tripos MOL2 reader.
//
// MOL2 is the SYBYL exchange format, written by docking and modelling tools
// (DOCK, Open Babel, Chimera, MOE, CORINA, ...). A file is a sequence of
// "@<TRIPOS>NAME" sections: MOLECULE (name, then the atom / bond counts), ATOM
// (id, name, x, y, z, SYBYL type such as C.3 or N.ar, ...), BOND (id, origin,
// target, type such as 1, 2, ar, am) and CRYSIN (a b c alpha beta gamma space
// group setting). A file may hold many molecules; only the first is read and
// the others are counted for a warning.
//
// Bonds come only from the BOND section: no bond is inferred.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atomic.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace zerith::mol2 {

namespace {

using text::format;

enum class Section { None, Molecule, Atom, Bond, Crysin, Other };

Section section_of(std::string_view name) {
    static constexpr std::pair<std::string_view, Section> kSections[] = {
        {"molecule", Section::Molecule}, {"atom", Section::Atom}, {"bond", Section::Bond}, {"crysin", Section::Crysin}};
    for (const auto& [n, s] : kSections)
        if (text::equals_ci(name, n)) return s;
    return Section::Other;
}

// Bond type text to order: 1, 2, 3, ar / a (aromatic, 4), any other 0..255
// number as itself, and everything else (am, du, un, nc) single.
uint8_t bond_order(std::string_view type) {
    if (type == "1") return 1;
    if (type == "2") return 2;
    if (type == "3") return 3;
    if (type == "ar" || type == "a") return 4;
    auto v = text::parse_u64(type);
    return v && *v <= 255 ? static_cast<uint8_t>(*v) : uint8_t{1};
}

// The leading numbers of a CRYSIN line, separated by white space or commas.
void crysin_numbers(std::string_view line, std::vector<float>& out) {
    text::Tokens tokens(line);
    std::string_view tok;
    while (tokens.next(tok)) {
        while (!tok.empty()) {
            const size_t comma = tok.find(',');
            const std::string_view piece = tok.substr(0, comma);
            tok = comma == std::string_view::npos ? std::string_view() : tok.substr(comma + 1);
            if (piece.empty()) continue;
            auto v = text::parse_f32(piece);
            if (!v) return;
            out.push_back(*v);
        }
    }
}

// Atom id -> 0-based index. Files almost always number atoms 1..n in order;
// that case needs no table. The first id out of that pattern switches to a
// hash map holding every id seen so far.
class AtomIds {
public:
    void add(uint32_t id, uint32_t index) {
        if (dense_ && id == static_cast<uint64_t>(index) + 1) {
            count_ = index + 1;
            return;
        }
        if (dense_) {
            dense_ = false;
            map_.reserve(2 * static_cast<size_t>(count_) + 16);
            for (uint32_t k = 0; k < count_; ++k) map_.emplace(k + 1, k);
        }
        map_.insert_or_assign(id, index);  // a repeated id points at the later atom
    }
    std::optional<uint32_t> find(uint32_t id) const {
        if (dense_) {
            if (id >= 1 && id <= count_) return id - 1;
            return std::nullopt;
        }
        auto it = map_.find(id);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

private:
    bool dense_ = true;
    uint32_t count_ = 0;
    std::unordered_map<uint32_t, uint32_t> map_;
};

struct State {
    Section section = Section::None;
    size_t molecule_lines = 0;  // data lines of the current MOLECULE section
    size_t molecules = 0;       // MOLECULE headers seen
    size_t crysins = 0;         // CRYSIN headers seen in the first molecule
    std::optional<uint64_t> announced_atoms, announced_bonds;
    size_t bytes_left = 0;  // text after the current line: bounds what the counts may reserve
    AtomIds ids;
    std::vector<float> crysin;
    std::vector<float> positions;
    std::vector<uint8_t> elements;
    std::vector<BondPair> bonds;
    std::vector<uint8_t> orders;
};

void on_header(State& st, std::string_view name) {
    const Section s = section_of(name);
    switch (s) {
        case Section::Molecule:
            ++st.molecules;
            st.molecule_lines = 0;
            st.section = s;
            break;
        case Section::Crysin:
            // Only the first CRYSIN record of the first molecule is read.
            if (st.molecules <= 1) ++st.crysins;
            st.section = st.crysins == 1 ? Section::Crysin : Section::Other;
            break;
        default: st.section = s;
    }
}

std::optional<std::string> molecule_line(State& st, std::string_view line) {
    if (++st.molecule_lines != 2) return std::nullopt;  // 1: name; 3 on: type, charges, ...
    text::Tokens tokens(line);
    std::string_view na, nb;
    tokens.next(na);
    auto atoms = text::parse_u64(na);
    if (!atoms) return format("MOL2: cannot parse atom count from '{}'", na);
    st.announced_atoms = *atoms;
    // The lists are sized from the counts (a mismatch fails at the end), so
    // they never grow by copying; the counts are untrusted, so no more is
    // reserved than the rest of the text can hold: an atom line takes at
    // least 12 bytes ("1 A 0 0 0 C" and its line feed), a bond line 8.
    const size_t max_atoms = st.bytes_left / 12, max_bonds = st.bytes_left / 8;
    const size_t n_atoms = static_cast<size_t>(std::min<uint64_t>(*atoms, max_atoms));
    st.positions.reserve(3 * n_atoms);
    st.elements.reserve(n_atoms);
    if (tokens.next(nb)) {
        auto bonds = text::parse_u64(nb);
        if (!bonds) return format("MOL2: cannot parse bond count from '{}'", nb);
        st.announced_bonds = *bonds;
        const size_t n_bonds = static_cast<size_t>(std::min<uint64_t>(*bonds, max_bonds));
        st.bonds.reserve(n_bonds);
        st.orders.reserve(n_bonds);
    }
    return std::nullopt;
}

std::optional<std::string> atom_line(State& st, std::string_view line) {
    std::string_view tok[6];
    const size_t n = text::split_tokens(line, tok, 6);
    if (n < 6) return format("MOL2 ATOM line has too few fields (need \u22656, got {}): '{}'", n, line);
    auto id = text::parse_u32(tok[0]);
    if (!id) return format("MOL2: cannot parse atom_id '{}'", tok[0]);
    auto x = text::parse_f32(tok[2]);
    if (!x) return format("MOL2: bad x for atom {}", *id);
    auto y = text::parse_f32(tok[3]);
    if (!y) return format("MOL2: bad y for atom {}", *id);
    auto z = text::parse_f32(tok[4]);
    if (!z) return format("MOL2: bad z for atom {}", *id);
    // The SYBYL type's element part: C.3 -> C, N.ar -> N, Cl -> Cl.
    const std::string_view type = tok[5];
    const std::string_view symbol = type.substr(0, type.find('.'));
    st.ids.add(*id, static_cast<uint32_t>(st.elements.size()));
    st.positions.insert(st.positions.end(), {*x, *y, *z});
    st.elements.push_back(atomic::element_from_symbol(symbol));
    return std::nullopt;
}

std::optional<std::string> bond_line(State& st, std::string_view line) {
    std::string_view tok[4];
    const size_t n = text::split_tokens(line, tok, 4);
    if (n < 4) return format("MOL2 BOND line has too few fields (need \u22654, got {}): '{}'", n, line);
    auto origin = text::parse_u32(tok[1]);
    if (!origin) return format("MOL2: cannot parse origin atom id '{}'", tok[1]);
    auto target = text::parse_u32(tok[2]);
    if (!target) return format("MOL2: cannot parse target atom id '{}'", tok[2]);
    auto a = st.ids.find(*origin);
    if (!a) return format("MOL2: bond references unknown atom id {}", *origin);
    auto b = st.ids.find(*target);
    if (!b) return format("MOL2: bond references unknown atom id {}", *target);
    st.bonds.emplace_back(std::min(*a, *b), std::max(*a, *b));
    st.orders.push_back(bond_order(tok[3]));
    return std::nullopt;
}

// The cell of the first CRYSIN record, or the warning that explains why none is shown.
void read_cell(const State& st, ParsedStructure& s) {
    const std::vector<float>& v = st.crysin;
    if (v.size() < 6) {
        s.warnings.push_back(
            format("CRYSIN record has {} numeric field{} (need a b c alpha beta gamma); no unit cell shown", v.size(),
                   text::plural(v.size())));
    } else {
        const float a = v[0], b = v[1], c = v[2], alpha = v[3], beta = v[4], gamma = v[5];
        auto positive = [](float x) { return std::isfinite(x) && x > 0.0f; };
        auto angle_ok = [](float x) { return std::isfinite(x) && x > 0.0f && x < 180.0f; };
        if (!positive(a) || !positive(b) || !positive(c)) {
            s.warnings.push_back(
                format("CRYSIN cell lengths {} {} {} are not all positive; no unit cell shown", a, b, c));
        } else if (!angle_ok(alpha) || !angle_ok(beta) || !angle_ok(gamma)) {
            s.warnings.push_back(format("CRYSIN cell angles {} {} {} must lie in (0, 180) degrees; no unit cell shown",
                                        alpha, beta, gamma));
        } else {
            // The shared helper clamps a negative or NaN radicand to 0, so a
            // flat (or undefined) c row shows as cz == 0.
            const Cell m = cell_params_to_matrix(a, b, c, alpha, beta, gamma);
            bool finite = true;
            for (float e : m) finite = finite && std::isfinite(e);
            if (!finite || m[8] == 0.0f)
                s.warnings.push_back(
                    format("CRYSIN cell angles {} {} {} do not describe a valid cell; no unit cell shown", alpha, beta,
                           gamma));
            else
                s.box_matrix = m;
        }
    }
    if (st.crysins != 1) s.warnings.push_back(format("file has {} CRYSIN records; only the first is used", st.crysins));
}

Result<ParsedStructure> parse_first_molecule(std::string_view text) {
    State st;
    // A first guess of one atom per 64 bytes of text, before the MOLECULE
    // counts size the lists.
    st.positions.reserve(3 * (text.size() / 64));
    st.elements.reserve(text.size() / 64);

    text::LineReader reader(text);
    std::string_view raw;
    while (reader.next(raw)) {
        const std::string_view line = text::trim(raw);
        if (line.empty() || line[0] == '#' || line.starts_with("//")) continue;
        if (line.starts_with("@<TRIPOS>")) {
            on_header(st, text::trim(line.substr(9)));
            continue;
        }
        if (st.molecules > 1) continue;  // data of later molecules
        std::optional<std::string> err;
        switch (st.section) {
            case Section::Molecule:
                st.bytes_left = reader.rest().size();
                err = molecule_line(st, line);
                break;
            case Section::Atom: err = atom_line(st, line); break;
            case Section::Bond: err = bond_line(st, line); break;
            case Section::Crysin:
                if (st.crysin.size() < 6) crysin_numbers(line, st.crysin);
                break;
            case Section::None:
            case Section::Other: break;
        }
        if (err) return fail(std::move(*err));
    }

    const size_t n_atoms = st.elements.size();
    if (n_atoms == 0) return fail("MOL2 file has no atoms");
    if (st.announced_atoms && *st.announced_atoms != n_atoms)
        return fail(format("MOL2: expected {} atoms but parsed {}", *st.announced_atoms, n_atoms));
    if (st.announced_bonds && *st.announced_bonds != st.bonds.size())
        return fail(format("MOL2: expected {} bonds but parsed {}", *st.announced_bonds, st.bonds.size()));

    ParsedStructure s;
    if (st.crysins > 0) read_cell(st, s);
    if (st.molecules > 1) {
        const size_t extra = st.molecules - 1;
        s.warnings.push_back(format("file contains {} additional MOLECULE record{}; only the first is shown", extra,
                                    text::plural(extra)));
    }
    s.n_atoms = n_atoms;
    s.positions = std::move(st.positions);
    s.elements = std::move(st.elements);
    s.bonds = std::move(st.bonds);
    s.bond_orders = std::move(st.orders);
    return s;
}

}  // namespace

Result<ParsedStructure> parse(std::string_view text) { return parse_first_molecule(text); }

}  // namespace zerith::mol2
