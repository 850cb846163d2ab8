// DCD trajectories, the binary coordinate files of CHARMM, NAMD and X-PLOR
// (also written by LAMMPS, OpenMM, VMD and MDAnalysis).
//
// A DCD file is a sequence of Fortran unformatted records: a 4-byte length, the
// payload, the same length again. The byte order is whatever the writing
// machine used; the first marker (always 84, the header's length) reveals it.
// Records: an 84-byte header ("CORD" and a few integers), a title record, a
// 4-byte atom count, then per frame an optional 48-byte unit-cell record and
// three records of NATOM floats: all x, all y, all z.
//
// CHARMM-style headers (non-zero version word at offset 80) store the time
// step as a float and say whether frames carry unit cells; X-PLOR headers
// (version 0) store the time step as a double and never carry cells. The cell
// record holds six doubles: A, gamma, B, beta, alpha, C; NAMD since 2.5 and
// most other writers store the angles as cosines, older ones as degrees, and
// CHARMM since c36 stores the symmetric box shape matrix in the six slots.
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "binary.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace zerith::dcd {

namespace {

using binary::Cursor;
using binary::Endian;

constexpr size_t kHeaderSize = 84;
constexpr size_t kCellRecordSize = 48;
// One AKMA time unit (the unit of DELTA in CHARMM and NAMD) in picoseconds:
// sqrt(angstrom^2 * amu / (kcal/mol)) = 48.88821 fs.
constexpr float kAkmaToPs = 0.04888821f;

// Two lower-case hexadecimal digits.
std::string hex_byte(uint8_t b) {
    constexpr char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

class DcdReader {
public:
    DcdReader(Bytes data, Endian endian) : cur_(data, endian) {}

    Result<uint32_t> read_u32() {
        auto v = cur_.read_u32();
        if (!v) return fail("unexpected end of DCD data reading u32");
        return *v;
    }

    // One Fortran record: leading marker, payload, matching trailing marker.
    Result<std::span<const uint8_t>> read_record() {
        auto n = read_u32();
        if (!n) return fail(n.error());
        const size_t len = *n;
        if (!cur_.can_read(len + 4)) {  // payload and trailing marker
            return fail(text::format("DCD record ({} bytes) extends beyond file end (pos {})", len, cur_.pos()));
        }
        auto payload = *cur_.bytes(len);
        const uint32_t trailing = *cur_.read_u32();
        if (trailing != *n) return fail(text::format("DCD Fortran record markers mismatch: {} vs {}", *n, trailing));
        return payload;
    }

    double f64_at(std::span<const uint8_t> payload, size_t offset) const {
        return binary::load<double>(payload.data() + offset, cur_.endian());
    }
    int32_t i32_at(std::span<const uint8_t> payload, size_t offset) const {
        return binary::load<int32_t>(payload.data() + offset, cur_.endian());
    }
    float f32_at(std::span<const uint8_t> payload, size_t offset) const {
        return binary::load<float>(payload.data() + offset, cur_.endian());
    }

    size_t remaining() const { return cur_.remaining(); }
    bool at_end() const { return cur_.at_end(); }
    bool swapped() const { return (cur_.endian() == Endian::Little) != (std::endian::native == std::endian::little); }

private:
    Cursor cur_;
};

// x[i], y[i], z[i] -> out[3i..3i+2]. The byte swap of a foreign-endian file is
// done in registers during this one pass rather than as a second pass.
template <bool Swap>
void interleave(const uint8_t* x, const uint8_t* y, const uint8_t* z, size_t n, float* out) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t a, b, c;
        std::memcpy(&a, x + 4 * i, 4);
        std::memcpy(&b, y + 4 * i, 4);
        std::memcpy(&c, z + 4 * i, 4);
        if constexpr (Swap) {
            a = __builtin_bswap32(a);
            b = __builtin_bswap32(b);
            c = __builtin_bswap32(c);
        }
        std::memcpy(out + 3 * i, &a, 4);
        std::memcpy(out + 3 * i + 1, &b, 4);
        std::memcpy(out + 3 * i + 2, &c, 4);
    }
}

// Lengths and angles (degrees) of three lattice vectors, in double.
std::array<double, 6> lengths_and_angles(const std::array<double, 3>& a, const std::array<double, 3>& b,
                                         const std::array<double, 3>& c) {
    const auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    };
    const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
    const auto angle = [&](const std::array<double, 3>& u, const std::array<double, 3>& v, double lu, double lv) {
        return std::acos(dot(u, v) / (lu * lv)) * 57.29577951308232;
    };
    return {la, lb, lc, angle(b, c, lb, lc), angle(a, c, la, lc), angle(a, b, la, lb)};
}

// The three stored angle values of a unit-cell record in, three angles in
// degrees out. Writers store either degrees or cosines: values that all lie in
// [-1, 1] are cosines (an exact 0 becomes exactly 90), otherwise degrees.
std::array<float, 3> cell_angles(double alpha, double beta, double gamma) {
    const auto degrees_already = [](double v) { return !(std::fabs(v) <= 1.0); };  // NaN included
    if (degrees_already(alpha) || degrees_already(beta) || degrees_already(gamma)) {
        return {static_cast<float>(alpha), static_cast<float>(beta), static_cast<float>(gamma)};
    }
    const auto from_cosine = [](double v) {
        return v == 0.0 ? 90.0f : static_cast<float>(std::acos(v) * 57.29577951308232);
    };
    return {from_cosine(alpha), from_cosine(beta), from_cosine(gamma)};
}

// The cell of a 48-byte unit-cell record. The usual layout is A, gamma, B,
// beta, alpha, C. CHARMM since c36 writes the symmetric shape matrix
// instead, its lower triangle row by row: H11, H21, H22, H31, H32, H33 (the
// diagonal falls on the length slots). Read as lengths and angles such a
// record has a negative value or an "angle" above 180 degrees, which a
// lengths-and-angles record never has; it is then read as the matrix.
Cell read_cell(const DcdReader& rd, std::span<const uint8_t> rec) {
    std::array<double, 6> v;
    for (size_t k = 0; k < 6; ++k) v[k] = rd.f64_at(rec, 8 * k);
    const bool cosines = std::fabs(v[1]) <= 1.0 && std::fabs(v[3]) <= 1.0 && std::fabs(v[4]) <= 1.0;
    bool shape_matrix = false;
    if (!cosines) {
        for (double x : v) shape_matrix = shape_matrix || x < 0.0;
        for (size_t k : {1, 3, 4}) shape_matrix = shape_matrix || v[k] > 180.0;
    }
    if (shape_matrix) {
        const auto p = lengths_and_angles({v[0], v[1], v[3]}, {v[1], v[2], v[4]}, {v[3], v[4], v[5]});
        return cell_params_to_matrix_snapped(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                             static_cast<float>(p[2]), static_cast<float>(p[3]),
                                             static_cast<float>(p[4]), static_cast<float>(p[5]));
    }
    const auto angles = cell_angles(v[4], v[3], v[1]);
    return cell_params_to_matrix_snapped(static_cast<float>(v[0]), static_cast<float>(v[2]), static_cast<float>(v[5]),
                                         angles[0], angles[1], angles[2]);
}

}  // namespace

Result<TrajectoryData> parse(Bytes data) {
    if (data.size() < 96) return fail("DCD file too small");

    // The header record's length marker is 84 in the writer's byte order.
    const uint32_t first = binary::load_u32_le(data.data());
    Endian endian;
    if (first == kHeaderSize) {
        endian = Endian::Little;
    } else if (first == 0x54000000u) {
        endian = Endian::Big;
    } else {
        return fail(text::format("not a valid DCD file (first 4 bytes: {} {} {} {})", hex_byte(data[0]),
                                 hex_byte(data[1]), hex_byte(data[2]), hex_byte(data[3])));
    }
    DcdReader rd(data, endian);

    auto header = rd.read_record();
    if (!header) return fail(header.error());
    if (header->size() != kHeaderSize) {
        return fail(text::format("DCD header block has unexpected size {} (expected 84)", header->size()));
    }
    const auto h = *header;
    if (std::memcmp(h.data(), "CORD", 4) != 0 && std::memcmp(h.data(), "VELD", 4) != 0) {
        return fail(text::format("DCD magic not found (got [{}, {}, {}, {}])", h[0], h[1], h[2], h[3]));
    }
    const int32_t nset = rd.i32_at(h, 4);
    const int32_t nsavc = rd.i32_at(h, 12);
    const int32_t namnf = rd.i32_at(h, 36);
    if (namnf != 0) return fail(text::format("fixed-atom DCD files (NAMNF={}) are not supported", namnf));
    const int32_t version = rd.i32_at(h, 80);
    float delta;
    bool has_cells;
    if (version != 0) {
        delta = rd.f32_at(h, 40);
        has_cells = rd.i32_at(h, 44) != 0;
    } else {
        delta = static_cast<float>(rd.f64_at(h, 40));
        has_cells = false;
    }

    auto title = rd.read_record();
    if (!title) return fail(title.error());

    auto natom_rec = rd.read_record();
    if (!natom_rec) return fail(natom_rec.error());
    if (natom_rec->size() != 4) {
        return fail(text::format("DCD NATOM block has unexpected size {} (expected 4)", natom_rec->size()));
    }
    const int32_t natom_raw = rd.i32_at(*natom_rec, 0);
    if (natom_raw == 0) return fail("DCD file reports zero atoms");
    if (natom_raw < 0) return fail(text::format("DCD file reports a negative atom count ({})", natom_raw));
    const auto natom = static_cast<size_t>(natom_raw);
    const size_t coord_bytes = natom * 4;  // one X, Y or Z payload; natom < 2^31, no overflow

    // Reserve for the frames the rest of the input can hold, and no more than
    // a positive NSET announces: the counts in the header are not trusted.
    const size_t frame_bytes = 3 * (coord_bytes + 8) + (has_cells ? kCellRecordSize + 8 : 0);
    size_t fit = rd.remaining() / frame_bytes;
    if (nset > 0 && static_cast<size_t>(nset) < fit) fit = static_cast<size_t>(nset);
    if (rd.at_end()) return fail("no frames found in DCD file");

    TrajectoryData out;
    reserve_positions(out.frame_positions, fit * natom * 3);
    CellVariation cells;
    std::optional<Cell> frame0_cell;
    size_t frames = 0;
    const bool swap = rd.swapped();

    while (!rd.at_end()) {
        if (nset > 0 && frames == static_cast<size_t>(nset)) break;
        std::optional<Cell> cell;
        if (has_cells) {
            if (rd.remaining() < 8) break;
            auto rec = rd.read_record();
            if (!rec) break;
            if (rec->size() == kCellRecordSize) cell = read_cell(rd, *rec);
        }
        auto xr = rd.read_record();
        if (!xr) break;
        if (xr->size() != coord_bytes) {
            if (frames == 0) {
                return fail(text::format("DCD X-coord record size {} != expected {}", xr->size(), coord_bytes));
            }
            break;
        }
        auto yr = rd.read_record();
        if (!yr) return fail(yr.error());
        if (yr->size() != coord_bytes) {
            return fail(text::format("DCD Y-coord record size {} != expected {}", yr->size(), coord_bytes));
        }
        auto zr = rd.read_record();
        if (!zr) return fail(zr.error());
        if (zr->size() != coord_bytes) {
            return fail(text::format("DCD Z-coord record size {} != expected {}", zr->size(), coord_bytes));
        }

        const size_t at = out.frame_positions.size();
        out.frame_positions.resize(at + 3 * natom);
        float* dst = out.frame_positions.data() + at;
        if (swap) {
            interleave<true>(xr->data(), yr->data(), zr->data(), natom, dst);
        } else {
            interleave<false>(xr->data(), yr->data(), zr->data(), natom, dst);
        }

        if (has_cells) {
            if (frames == 0) frame0_cell = cell;
            if (cell) {
                cells.add(*cell);
            } else {
                cells.add_missing();
            }
        }
        ++frames;
    }

    if (frames == 0) return fail("no frames found in DCD file");

    const float dt = delta * kAkmaToPs;
    out.timestep_ps = dt > 0.0f ? static_cast<float>(nsavc < 1 ? 1 : nsavc) * dt : 1.0f;
    out.n_atoms = natom;
    out.n_frames = frames;
    out.box_matrix = frame0_cell;
    out.hetero = std::move(cells).finish(static_cast<uint32_t>(natom));
    return out;
}

}  // namespace zerith::dcd
