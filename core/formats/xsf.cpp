// XCrySDen structure files (.xsf) and their animated form (.axsf), written by
// Quantum ESPRESSO's post-processing tools, ASE and many DFT front ends.
//
// The file is a run of keyword sections; "#" starts a comment anywhere:
//
//   CRYSTAL | SLAB | POLYMER | MOLECULE     periodicity (3, 2, 1, 0 dimensions)
//   ANIMSTEPS n                             the file is an animation
//   PRIMVEC [step]    three lines: the primitive lattice vectors, angstrom
//   CONVVEC [step]    three lines: the conventional cell (not used here)
//   PRIMCOORD [step]  a line "n 1", then n atom lines
//   ATOMS [step]      atom lines up to the next keyword (molecules, animations)
//   BEGIN_BLOCK_DATAGRID_3D ... END_BLOCK_DATAGRID_3D   volumetric data
//
// An atom line is "Z-or-symbol x y z [fx fy fz]"; negative atomic numbers mark
// ghost or dummy atoms. Every coordinate block is one step: the first is the
// structure, later ones extra frames under the PRIMVEC in effect when they
// are read. Bonds are inferred per step.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bonds.hpp"
#include "pairset.hpp"
#include "readers.hpp"
#include "species.hpp"
#include "text.hpp"

namespace zerith::xsf {

namespace {

using Lines = text::LineWindow;
using text::format;

// The line without its comment, trimmed.
std::string_view clean(std::string_view line) {
    const size_t hash = line.find('#');
    return text::trim(hash == std::string_view::npos ? line : line.substr(0, hash));
}

bool is_blank(std::string_view line) { return clean(line).empty(); }

// Keywords recognised by the section loop, matched on the upper-cased first
// token.
enum class Key {
    Other,
    Primvec,
    Convvec,
    Periodicity,  // CRYSTAL, SLAB, POLYMER, MOLECULE, ANIMSTEPS
    Datagrid,
    Primcoord,
    Atoms,
};

// The first token, upper-cased in `buf` (ASCII letters only). Keywords are
// short; a longer token is kept to its first 32 bytes, enough to tell every
// keyword and the END_BLOCK_DATAGRID prefix.
std::string_view keyword(std::string_view line, char (&buf)[32], size_t& full_len) {
    text::Tokens tokens(clean(line));
    std::string_view tok;
    if (!tokens.next(tok)) {
        full_len = 0;
        return {};
    }
    full_len = tok.size();
    const size_t n = std::min(tok.size(), sizeof buf);
    for (size_t i = 0; i < n; ++i) buf[i] = (tok[i] >= 'a' && tok[i] <= 'z') ? static_cast<char>(tok[i] - 32) : tok[i];
    return std::string_view(buf, n);
}

Key classify(std::string_view kw, size_t full_len) {
    if (full_len != kw.size()) return Key::Other;  // longer than any keyword
    if (kw == "PRIMVEC") return Key::Primvec;
    if (kw == "CONVVEC") return Key::Convvec;
    if (kw == "CRYSTAL" || kw == "SLAB" || kw == "POLYMER" || kw == "MOLECULE" || kw == "ANIMSTEPS")
        return Key::Periodicity;
    if (kw == "BEGIN_BLOCK_DATAGRID_2D" || kw == "BEGIN_BLOCK_DATAGRID_3D" || kw == "BEGIN_BLOCK_DATAGRID2D" ||
        kw == "BEGIN_BLOCK_DATAGRID3D")
        return Key::Datagrid;
    if (kw == "PRIMCOORD") return Key::Primcoord;
    if (kw == "ATOMS") return Key::Atoms;
    return Key::Other;
}

struct AtomLine {
    float x, y, z;
    uint8_t element;
    bool ghost;
};

// "Z x y z" or "Symbol x y z", forces after them not read; `c` is the line's
// clean text.
bool parse_atom_line(std::string_view c, AtomLine& atom) {
    std::string_view tok[4];
    if (text::split_tokens(c, tok, 4) < 4) return false;
    atom.ghost = false;
    if (auto z = text::parse_i32(tok[0])) {
        if (*z < 0) {
            atom.ghost = true;
            atom.element = 0;
        } else {
            atom.element = static_cast<uint8_t>(std::min<int32_t>(*z, 255));
        }
    } else {
        // A symbol; a number outside 32 bits is no atomic number either.
        atom.element = species::element_of(tok[0]);
    }
    auto x = text::parse_f32(tok[1]);
    auto y = text::parse_f32(tok[2]);
    auto z = text::parse_f32(tok[3]);
    if (!x || !y || !z) return false;
    atom.x = *x;
    atom.y = *y;
    atom.z = *z;
    return true;
}

size_t skip_blank(Lines& lines, size_t p) {
    while (lines.has(p) && is_blank(lines[p])) ++p;
    return p;
}

// Three lattice vectors from line p on (blank lines passed over); p moves
// past the last one.
Result<Cell> read_cell(Lines& lines, size_t& p) {
    Cell cell{};
    for (size_t i = 0; i < 3; ++i) {
        p = skip_blank(lines, p);
        if (!lines.has(p)) return fail("XSF: truncated lattice-vector block");
        const std::string_view c = clean(lines[p]);
        text::Tokens tokens(c);
        std::string_view tok;
        size_t n = 0;
        while (n < 3 && tokens.next(tok))
            if (auto v = text::parse_f32(tok)) cell[3 * i + n++] = *v;
        if (n < 3) return fail(format("XSF: bad lattice vector: {}", text::valid_utf8(std::string(c))));
        ++p;
    }
    return cell;
}

// Steps are kept flat: the first step's atoms go to the structure, later
// steps' coordinates straight to frame_positions, their elements to one list.
struct Step {
    size_t atoms;
    std::optional<Cell> cell;
};

// The shortest atom line, "H 0 0 0" and its line feed: the bytes left bound
// the atoms that can follow.
constexpr size_t kMinAtomLineBytes = 8;

bool same_cell(const std::optional<Cell>& a, const std::optional<Cell>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    for (size_t i = 0; i < 9; ++i)
        if (!((*a)[i] == (*b)[i])) return false;
    return true;
}

}  // namespace

Result<ParsedStructure> parse(std::string_view text) {
    // Read front to back; only the line being read is held.
    Lines lines(text);
    ParsedStructure out;
    std::vector<uint8_t> later_elements;
    std::vector<Step> steps;
    std::optional<Cell> cell;
    bool known = false;
    size_t ghosts = 0;

    // Appends one atom to the step being read (the first step or a later one).
    auto add_atom = [&](const AtomLine& a) {
        std::vector<float>& pos = steps.empty() ? out.positions : out.frame_positions;
        pos.insert(pos.end(), {a.x, a.y, a.z});
        (steps.empty() ? out.elements : later_elements).push_back(a.element);
        if (a.ghost) ++ghosts;
    };
    // Byte offset of line p (the text's size past the last line).
    auto offset_of = [&](size_t p) {
        return lines.has(p) ? static_cast<size_t>(lines[p].data() - text.data()) : text.size();
    };
    // `start` and `end`: the block's byte range, from its keyword line to the
    // line after it.
    auto close_step = [&](size_t atoms, size_t start, size_t end) -> Result<void> {
        if (atoms == 0) return fail("XSF: coordinate block contains no atoms");
        steps.push_back({atoms, cell});
        if (steps.size() == 1) {
            // Later steps are usually the size of the first (an animation):
            // room for as many as the rest of the text holds at its size.
            const size_t left = text.size() - end, step_bytes = std::max<size_t>(end - start, 1);
            out.frame_positions.reserve(3 * std::min(left / step_bytes * atoms, left / kMinAtomLineBytes));
        }
        return {};
    };

    size_t p = 0;
    while (lines.has(p)) {
        lines.drop_before(p);
        char buf[32];
        size_t full_len;
        const std::string_view kw = keyword(lines[p], buf, full_len);
        switch (classify(kw, full_len)) {
            case Key::Primvec: {
                known = true;
                ++p;
                auto c = read_cell(lines, p);
                if (!c) return fail(std::move(c.error()));
                cell = *c;
                break;
            }
            case Key::Convvec: {
                known = true;
                ++p;
                auto c = read_cell(lines, p);
                if (!c) return fail(std::move(c.error()));
                break;
            }
            case Key::Periodicity:
                known = true;
                ++p;
                break;
            case Key::Datagrid: {
                ++p;
                while (lines.has(p)) {
                    lines.drop_before(p);
                    char b2[32];
                    size_t len2;
                    const std::string_view k2 = keyword(lines[p++], b2, len2);
                    if (len2 >= 18 && k2.starts_with("END_BLOCK_DATAGRID")) break;
                }
                break;
            }
            case Key::Primcoord: {
                known = true;
                const size_t start = offset_of(p);
                p = skip_blank(lines, p + 1);
                if (!lines.has(p)) return fail("XSF: PRIMCOORD without an atom-count line");
                std::string_view first;
                text::split_tokens(clean(lines[p]), &first, 1);
                const auto count = text::parse_u64(first);
                if (!count) return fail("XSF: PRIMCOORD atom count is not an integer");
                ++p;
                // The storage grows with the lines actually read, never with
                // the count the file claims.
                size_t read = 0;
                for (; read < *count; ++p) {
                    lines.drop_before(p);
                    if (!lines.has(p))
                        return fail(format("XSF: PRIMCOORD declares {} atoms but only {} were readable", *count,
                                           read));
                    const std::string_view c = clean(lines[p]);
                    if (c.empty()) continue;
                    AtomLine a;
                    if (!parse_atom_line(c, a))
                        return fail(format("XSF: bad atom line: {}", text::valid_utf8(std::string(c))));
                    add_atom(a);
                    ++read;
                }
                if (auto r = close_step(read, start, offset_of(p)); !r) return fail(std::move(r.error()));
                break;
            }
            case Key::Atoms: {
                known = true;
                const size_t start = offset_of(p);
                ++p;
                size_t read = 0;
                for (; lines.has(p); ++p) {
                    lines.drop_before(p);
                    const std::string_view c = clean(lines[p]);
                    if (c.empty()) continue;
                    AtomLine a;
                    if (!parse_atom_line(c, a)) break;
                    add_atom(a);
                    ++read;
                }
                if (auto r = close_step(read, start, offset_of(p)); !r) return fail(std::move(r.error()));
                break;
            }
            case Key::Other:
                ++p;
                break;
        }
    }

    if (steps.empty()) {
        if (known) return fail("XSF file contains no PRIMCOORD or ATOMS block");
        return fail("not an XCrySDen (XSF) file: no recognised keyword found");
    }

    const size_t n = steps[0].atoms;
    out.n_atoms = n;
    out.box_matrix = steps[0].cell;
    out.bonds = bonds::infer_bonds(out.positions, out.elements, n, PairSet());

    // What varies between the first step and each later one.
    bool varies_atoms = false, varies_topology = false, varies_cell = false;
    size_t max_atoms = n;
    for (size_t k = 1, at = 0; k < steps.size(); ++k) {
        const size_t m = steps[k].atoms;
        max_atoms = std::max(max_atoms, m);
        if (m != n) {
            varies_atoms = varies_topology = true;
        } else if (!std::equal(out.elements.begin(), out.elements.end(), later_elements.begin() + at)) {
            varies_topology = true;
        }
        if (!same_cell(steps[k].cell, steps[0].cell)) varies_cell = true;
        at += m;
    }

    if (varies_atoms || varies_topology || varies_cell) {
        HeteroFrames h;
        const size_t frames = steps.size() - 1;
        h.frame_atom_offsets.reserve(frames + 1);
        h.frame_atom_offsets.push_back(0);
        size_t total = 0;
        for (size_t k = 1; k < steps.size(); ++k) {
            total += steps[k].atoms;
            h.frame_atom_offsets.push_back(static_cast<uint32_t>(total));
        }
        if (varies_atoms || varies_topology) {
            if (!bonds::infer_frame_bonds(out.frame_positions, later_elements, h.frame_atom_offsets, h))
                return fail("XSF frames hold more bonds than 32-bit offsets count");
            h.frame_elements = std::move(later_elements);
        }
        if (varies_cell) {
            h.frame_cells.reserve(9 * frames);
            for (size_t k = 1; k < steps.size(); ++k) {
                if (steps[k].cell)
                    h.frame_cells.insert(h.frame_cells.end(), steps[k].cell->begin(), steps[k].cell->end());
                else
                    h.frame_cells.insert(h.frame_cells.end(), 9, 0.0f);
            }
        }
        h.max_atoms = static_cast<uint32_t>(max_atoms);
        out.hetero = std::move(h);
    }
    if (ghosts > 0) out.warnings.push_back(format("{} ghost/dummy atoms (negative atomic numbers) kept as element 0", ghosts));
    return out;
}

}  // namespace zerith::xsf
