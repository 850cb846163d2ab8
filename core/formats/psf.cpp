// CHARMM / NAMD protein structure files (PSF), written by CHARMM, the VMD
// psfgen plugin, CHARMM-GUI, ParmEd and MDAnalysis.
//
// A PSF holds topology only: a "PSF" line with format flags (EXT for wide
// columns, CMAP, CHEQ, XPLOR for type names instead of numbers), then sections
// each opened by a header line "<count> !<NAME>: comment":
//
//          3 !NTITLE        title lines
//        571 !NATOM         one line per atom: serial, segment, residue number,
//                           residue name, atom name, type, charge, mass, ...
//        574 !NBOND: bonds  atom-number pairs, four pairs to a line
//       1034 !NTHETA        angles, dihedrals, impropers, donors, ... (not read)
//
// Only the bonds are wanted (the coordinates come from another file). Every
// line is split at white space, so the standard and extended layouts read
// alike. Bond numbers are 1-based serials; they are matched against the count
// of atom lines read, so a bond to an atom that is not there is dropped.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bonds.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace zerith::psf {

namespace {

using text::trim;

enum class Section { None, Title, Atom, Bond, Skip };

// The first line shown in a message: in double quotes, with quotes,
// backslashes and control bytes escaped.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\x";
                    out.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
                    out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

// A residue number: digits with an optional "+", and an optional insertion
// code of letters after them ("12A", as CHARMM-GUI writes for PDB insertion
// codes). Residue numbers play no part in the bonds; the test only tells atom
// lines from stray text.
bool is_residue_number(std::string_view tok) {
    size_t end = tok.size();
    while (end > 0 && ((tok[end - 1] >= 'A' && tok[end - 1] <= 'Z') || (tok[end - 1] >= 'a' && tok[end - 1] <= 'z')))
        --end;
    return text::parse_u32(tok.substr(0, end)).has_value();
}

// An atom line: serial number, segment, residue number, residue name and atom
// name must be there; nothing else is read. A blank segment id (VMD writes
// one when the structure has none) leaves no token in the layout split at
// white space, so the residue number is then the second token.
bool is_atom_line(std::string_view line) {
    text::Tokens tokens(line);
    std::string_view tok[5];
    for (auto& t : tok)
        if (!tokens.next(t)) return false;
    return text::parse_u32(tok[0]).has_value() && (is_residue_number(tok[2]) || is_residue_number(tok[1]));
}

// The start of the first line at or after `from` that holds a "!": the only
// lines that matter outside the title, atom and bond sections.
size_t next_header_line(std::string_view text, size_t from) {
    if (from >= text.size()) return text.size();
    const void* bang = std::memchr(text.data() + from, '!', text.size() - from);
    if (bang == nullptr) return text.size();
    size_t at = static_cast<size_t>(static_cast<const char*>(bang) - text.data());
    while (at > from && text[at - 1] != '\n') --at;
    return at;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<std::vector<BondPair>> read() {
        size_t pos = 0;
        std::string_view first;
        if (!next_line(pos, first)) return fail("empty PSF file");
        if (!text::trim_start(first).starts_with("PSF"))
            return fail(text::format("not a PSF file (first line: {})", quoted(trim(first))));
        std::string_view line;
        while (pos < text_.size()) {
            if (passing_over()) {
                pos = next_header_line(text_, pos);
                if (pos >= text_.size()) break;
            }
            next_line(pos, line);
            line = trim(line);
            if (line.empty()) continue;
            if (line.find('!') != std::string_view::npos) {
                header(line);
                continue;
            }
            switch (section_) {
                case Section::Title:
                    if (remaining_ > 0) --remaining_;
                    break;
                case Section::Atom:
                    if (remaining_ > 0 && is_atom_line(line)) {
                        ++atoms_;
                        --remaining_;
                    }
                    break;
                case Section::Bond: bond_line(line); break;
                case Section::None:
                case Section::Skip: break;
            }
        }
        if (atoms_ == 0) return fail("PSF file contains no atoms");
        return clean();
    }

private:
    bool next_line(size_t& pos, std::string_view& line) {
        if (pos >= text_.size()) return false;
        line = text::line_at(text_, pos);
        return true;
    }

    // Sections whose lines are all passed over until the next header.
    bool passing_over() const {
        return section_ == Section::None || section_ == Section::Skip || (section_ == Section::Atom && remaining_ <= 0);
    }

    void header(std::string_view line) {
        pending_.reset();  // an odd last integer of a bond section is dropped
        const size_t bang = line.find('!');
        const int64_t count = text::parse_i64(trim(line.substr(0, bang))).value_or(0);
        text::Tokens words(line.substr(bang + 1));
        std::string_view name;
        words.next(name);
        while (!name.empty() && name.back() == ':') name.remove_suffix(1);
        if (name == "NATOM") {
            section_ = Section::Atom;
            remaining_ = count;
        } else if (name == "NBOND") {
            section_ = Section::Bond;
            limit_ = count;
            const size_t room = (text_.size() - static_cast<size_t>(line.data() - text_.data())) / 4;
            if (count > 0) raw_.reserve(raw_.size() + std::min<size_t>(static_cast<uint64_t>(count), room));
        } else if (name == "NTITLE") {
            section_ = Section::Title;
            remaining_ = count;
        } else {
            section_ = Section::Skip;
        }
    }

    // Bond numbers pair up in order across line ends; once the list holds as
    // many pairs as the header announced, further pairs are not taken.
    void bond_line(std::string_view line) {
        text::Tokens tokens(line);
        std::string_view tok;
        while (tokens.next(tok)) {
            const auto v = text::parse_u32(tok);
            if (!v) continue;
            if (!pending_) {
                pending_ = *v;
                continue;
            }
            const uint32_t a = *pending_, b = *v;
            pending_.reset();
            if (limit_ <= 0 || raw_.size() >= static_cast<uint64_t>(limit_)) continue;
            const uint32_t i = a == 0 ? 0 : a - 1, j = b == 0 ? 0 : b - 1;
            raw_.emplace_back(std::min(i, j), std::max(i, j));
        }
    }

    // Pairs inside the atoms read, each once, in first-seen order.
    std::vector<BondPair> clean() {
        std::erase_if(raw_, [&](const BondPair& p) { return p.second >= atoms_; });
        bonds::drop_repeated_pairs(raw_, atoms_);
        return std::move(raw_);
    }

    std::string_view text_;
    Section section_ = Section::None;
    int64_t remaining_ = 0;
    uint64_t atoms_ = 0;
    int64_t limit_ = 0;
    std::optional<uint32_t> pending_;
    std::vector<BondPair> raw_;
};

}  // namespace

std::vector<BondPair> parse_bonds(std::string_view text) {
    auto bonds = Reader(text).read();
    if (!bonds) return {};
    return std::move(*bonds);
}

}  // namespace zerith::psf
