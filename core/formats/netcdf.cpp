// AMBER NetCDF trajectories (.nc, .ncdf, .mdcrd.nc), written by AMBER's MD
// engines and trajectory tools, OpenMM, MDAnalysis and others.
//
// The container is classic NetCDF as published by Unidata: the bytes "CDF"
// and a version byte (1 = 32-bit offsets, 2 = 64-bit offsets), the record
// count, then lists of dimensions, global attributes and variables, each
// variable giving its type, its size and the file offset of its data. All
// numbers are big-endian. Variables whose first dimension is the record
// (unlimited) dimension are stored interleaved, one record per frame: record f
// of a variable starts at its offset plus f times the size of a whole record.
//
// The AMBER convention on top: a dimension "atom", a float variable
// coordinates(frame, atom, spatial) in angstrom, and optional time(frame) in
// picoseconds, cell_lengths(frame, cell_spatial) and cell_angles(frame,
// cell_angular) as doubles (angstrom, degrees). Only the header is walked and
// those variables read directly; attributes (units, scale factors) are skipped.
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace zerith::netcdf {

namespace {

using binary::Cursor;
using binary::Endian;

constexpr uint32_t NC_FLOAT = 5;
constexpr uint32_t NC_DOUBLE = 6;
constexpr uint32_t NC_DIMENSION = 10;
constexpr uint32_t NC_VARIABLE = 11;
constexpr uint32_t NC_ATTRIBUTE = 12;
constexpr uint32_t kStreamingRecords = 0xFFFFFFFFu;

// Bytes per value of the six classic types; 0 for anything else.
size_t element_size(uint32_t nc_type) {
    switch (nc_type) {
        case 1: return 1;  // NC_BYTE
        case 2: return 1;  // NC_CHAR
        case 3: return 2;  // NC_SHORT
        case 4: return 4;  // NC_INT
        case 5: return 4;  // NC_FLOAT
        case 6: return 8;  // NC_DOUBLE
        default: return 0;
    }
}

uint64_t round_up4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Checks that s is UTF-8; on a fault, describes it: where the valid prefix
// ends and how long the bad sequence is (or that the text ends inside one).
std::optional<std::string> utf8_fault(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t width;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            width = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            width = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            width = 4;
            if (c == 0xF0) lo = 0x90;  // no overlong forms
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return text::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        }
        for (size_t k = 1; k < width; ++k) {
            if (i + k >= n) return text::format("incomplete utf-8 byte sequence from index {}", i);
            const unsigned char d = p[i + k];
            const bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
            if (!ok) return text::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
        }
        i += width;
    }
    return std::nullopt;
}

struct Dim {
    std::string_view name;
    uint32_t length;
};

// What the reader keeps of a variable: only the first dimension matters (it
// tells whether the variable is stored per record).
struct VarDesc {
    std::string_view name;
    std::optional<uint32_t> first_dim;
    uint32_t nc_type = 0;
    uint32_t vsize = 0;
    uint64_t begin = 0;
};

class Reader {
public:
    Reader(Bytes data, bool offsets64) : cur_(data, Endian::Big), offsets64_(offsets64) { cur_.seek(4); }

    Result<uint32_t> read_u32() {
        auto v = cur_.read_u32();
        if (!v) return fail("unexpected EOF reading u32");
        return *v;
    }
    Result<uint64_t> read_u64() {
        auto v = cur_.read_u64();
        if (!v) return fail("unexpected EOF reading u64");
        return *v;
    }
    // A variable's data offset: 32 bits in CDF-1, 64 bits in CDF-2.
    Result<uint64_t> read_offset() {
        if (offsets64_) return read_u64();
        auto v = read_u32();
        if (!v) return fail(v.error());
        return uint64_t{*v};
    }

    // Length, bytes, zero padding to a multiple of 4. A view into the input.
    Result<std::string_view> read_string() {
        auto len = read_u32();
        if (!len) return fail(len.error());
        const uint64_t padded = round_up4(*len);
        if (padded > cur_.remaining()) return fail("unexpected EOF reading string");
        const std::string_view s(reinterpret_cast<const char*>(cur_.here()), *len);
        cur_.skip(static_cast<size_t>(padded));
        if (auto fault = utf8_fault(s)) return fail(text::format("invalid UTF-8 in NetCDF string: {}", *fault));
        return s;
    }

    // An attribute list is skipped whole: names, types and values are checked
    // only as far as needed to find where the list ends.
    Result<void> skip_att_list() {
        auto tag = read_u32();
        if (!tag) return fail(tag.error());
        auto count = read_u32();
        if (!count) return fail(count.error());
        if (*tag == 0 && *count == 0) return {};
        if (*tag != NC_ATTRIBUTE) {
            return fail(text::format("expected NC_ATTRIBUTE tag ({}), got {}", NC_ATTRIBUTE, *tag));
        }
        for (uint32_t i = 0; i < *count; ++i) {
            if (auto name = read_string(); !name) return fail(name.error());
            auto nc_type = read_u32();
            if (!nc_type) return fail(nc_type.error());
            const size_t size = element_size(*nc_type);
            if (size == 0) return fail(text::format("unknown nc_type {} in attribute", *nc_type));
            auto nelems = read_u32();
            if (!nelems) return fail(nelems.error());
            const uint64_t bytes = round_up4(uint64_t{*nelems} * size);
            if (bytes > cur_.remaining()) return fail("unexpected EOF skipping attribute payload");
            cur_.skip(static_cast<size_t>(bytes));
        }
        return {};
    }

    Result<float> read_f32_at(uint64_t offset) const {
        if (offset > cur_.size() || cur_.size() - offset < 4) {
            return fail(text::format("read_f32_at: offset {} out of bounds", offset));
        }
        return binary::load_f32_be(cur_.data() + offset);
    }
    Result<double> read_f64_at(uint64_t offset) const {
        if (offset > cur_.size() || cur_.size() - offset < 8) {
            return fail(text::format("read_f64_at: offset {} out of bounds", offset));
        }
        return binary::load_f64_be(cur_.data() + offset);
    }

private:
    Cursor cur_;
    bool offsets64_;
};

struct Header {
    uint32_t numrecs = 0;
    std::vector<Dim> dims;
    std::vector<VarDesc> vars;
};

Result<Header> read_header(Reader& rd) {
    Header h;
    auto numrecs = rd.read_u32();
    if (!numrecs) return fail(numrecs.error());
    h.numrecs = *numrecs;

    auto tag = rd.read_u32();
    if (!tag) return fail(tag.error());
    auto count = rd.read_u32();
    if (!count) return fail(count.error());
    if (!(*tag == 0 && *count == 0)) {
        if (*tag != NC_DIMENSION) {
            return fail(text::format("expected NC_DIMENSION tag ({}), got {}", NC_DIMENSION, *tag));
        }
        // No reservation from the count: every entry is read (and checked
        // against the input) before it is stored.
        for (uint32_t i = 0; i < *count; ++i) {
            auto name = rd.read_string();
            if (!name) return fail(name.error());
            auto length = rd.read_u32();
            if (!length) return fail(length.error());
            h.dims.push_back({*name, *length});
        }
    }

    if (auto atts = rd.skip_att_list(); !atts) return fail(atts.error());

    tag = rd.read_u32();
    if (!tag) return fail(tag.error());
    count = rd.read_u32();
    if (!count) return fail(count.error());
    if (!(*tag == 0 && *count == 0)) {
        if (*tag != NC_VARIABLE) {
            return fail(text::format("expected NC_VARIABLE tag ({}), got {}", NC_VARIABLE, *tag));
        }
        for (uint32_t i = 0; i < *count; ++i) {
            VarDesc v;
            auto name = rd.read_string();
            if (!name) return fail(name.error());
            v.name = *name;
            auto ndims = rd.read_u32();
            if (!ndims) return fail(ndims.error());
            for (uint32_t k = 0; k < *ndims; ++k) {
                auto id = rd.read_u32();
                if (!id) return fail(id.error());
                if (k == 0) v.first_dim = *id;
            }
            if (auto atts = rd.skip_att_list(); !atts) return fail(atts.error());
            auto nc_type = rd.read_u32();
            if (!nc_type) return fail(nc_type.error());
            v.nc_type = *nc_type;
            auto vsize = rd.read_u32();
            if (!vsize) return fail(vsize.error());
            v.vsize = *vsize;
            auto begin = rd.read_offset();
            if (!begin) return fail(begin.error());
            v.begin = *begin;
            h.vars.push_back(v);
        }
    }
    return h;
}

const VarDesc* find_var(const Header& h, std::string_view name) {
    for (const auto& v : h.vars) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

// Copies n big-endian 32-bit values to out, swapping bytes on a little-endian
// host. Written as one straight loop over words so the compiler vectorises it.
void copy_be32(const uint8_t* src, size_t n, float* out) {
    if constexpr (std::endian::native == std::endian::big) {
        std::memcpy(out, src, n * 4);
    } else {
        for (size_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, src + 4 * i, 4);
            w = __builtin_bswap32(w);
            std::memcpy(out + i, &w, 4);
        }
    }
}

}  // namespace

Result<TrajectoryData> parse(Bytes data) {
    if (data.size() < 4) return fail("file too short to be NetCDF");
    if (std::memcmp(data.data(), "CDF", 3) != 0 || (data[3] != 1 && data[3] != 2)) {
        return fail("not a NetCDF CDF-1 or CDF-2 file (wrong magic bytes)");
    }
    Reader rd(data, data[3] == 2);
    auto header = read_header(rd);
    if (!header) return fail(header.error());
    const Header& h = *header;
    const uint64_t file_len = data.size();

    // The record dimension is the first one declared with length 0.
    std::optional<uint32_t> record_dim;
    for (size_t i = 0; i < h.dims.size(); ++i) {
        if (h.dims[i].length == 0) {
            record_dim = static_cast<uint32_t>(i);
            break;
        }
    }
    uint64_t recsize = 0;
    if (record_dim) {
        for (const auto& v : h.vars) {
            if (v.first_dim == record_dim) recsize += round_up4(v.vsize);
        }
    }

    const Dim* atom_dim = nullptr;
    for (const auto& d : h.dims) {
        if (d.name == "atom") {
            atom_dim = &d;
            break;
        }
    }
    if (!atom_dim) return fail("missing 'atom' dimension — is this an AMBER NCTRAJ file?");
    if (atom_dim->length == 0) return fail("'atom' dimension is zero");
    const uint64_t n_atoms = atom_dim->length;
    const uint64_t frame_bytes = n_atoms * 12;

    const VarDesc* coords = find_var(h, "coordinates");
    if (!coords) return fail("missing 'coordinates' variable (not an AMBER NCTRAJ file?)");
    if (coords->nc_type != NC_FLOAT) {
        return fail(text::format("'coordinates' must be NC_FLOAT (5), got {}", coords->nc_type));
    }
    if (coords->vsize != frame_bytes) {
        return fail(text::format("'coordinates' vsize {} != {} (n_atoms={} × 3 × 4)", coords->vsize, frame_bytes,
                                 n_atoms));
    }
    const VarDesc* time = find_var(h, "time");
    const VarDesc* cell_lengths = find_var(h, "cell_lengths");
    const VarDesc* cell_angles = find_var(h, "cell_angles");

    const auto frame_fits = [&](uint64_t start) { return start <= file_len && file_len - start >= frame_bytes; };
    uint64_t frames;
    if (h.numrecs == kStreamingRecords) {
        // The writer never came back to fill in the count: count the records
        // whose coordinates the file holds. (Other record variables may come
        // before 'coordinates' in a record, so the last frame's coordinates can
        // end less than a whole record before the end of the file.)
        if (recsize == 0) return fail("streaming numrecs and recsize=0 — cannot determine frame count");
        frames = frame_fits(coords->begin) ? (file_len - coords->begin - frame_bytes) / recsize + 1 : 0;
    } else {
        frames = h.numrecs;
    }
    if (frames == 0) return fail("NetCDF trajectory has 0 frames");

    // Frames of one variable are one record apart. A record shorter than a
    // frame means 'coordinates' is not stored per record: every "frame" would
    // reread overlapping bytes (the same ones when the record size is 0), and
    // the output could grow without bound from the record count alone.
    if (frames > 1 && recsize < frame_bytes) {
        return fail(text::format("'coordinates' is not a per-frame record variable (record size {} < {} bytes "
                                 "per frame) but the file has {} records",
                                 recsize, frame_bytes, frames));
    }

    // Every frame must lie inside the file; find the first one that does not
    // before anything is allocated (frame starts grow with the index).
    if (!frame_fits(coords->begin)) {
        return fail(text::format("frame {} coordinates out of bounds (offset {})", 0, coords->begin));
    }
    if (frames > 1) {
        const uint64_t last_ok = (file_len - frame_bytes - coords->begin) / recsize;  // recsize >= frame_bytes > 0
        if (frames - 1 > last_ok) {
            const uint64_t bad = last_ok + 1;
            uint64_t start;
            if (__builtin_mul_overflow(bad, recsize, &start) || __builtin_add_overflow(start, coords->begin, &start)) {
                return fail("frame offset overflow");
            }
            return fail(text::format("frame {} coordinates out of bounds (offset {})", bad, start));
        }
    }

    TrajectoryData out;
    out.n_atoms = static_cast<size_t>(n_atoms);
    out.n_frames = static_cast<size_t>(frames);
    const size_t values = static_cast<size_t>(n_atoms) * 3;
    reserve_positions(out.frame_positions, static_cast<size_t>(frames) * values);
    for (uint64_t f = 0; f < frames; ++f) {
        const size_t at = out.frame_positions.size();
        out.frame_positions.resize(at + values);
        copy_be32(data.data() + coords->begin + f * recsize, values, out.frame_positions.data() + at);
    }

    out.timestep_ps = 1.0f;
    if (time && frames > 1 && time->nc_type == NC_FLOAT && time->vsize == 4 && recsize != 0) {
        const float t0 = rd.read_f32_at(time->begin).value_or(0.0f);
        float t1 = 1.0f;
        uint64_t at1;
        if (!__builtin_add_overflow(time->begin, recsize, &at1)) t1 = rd.read_f32_at(at1).value_or(1.0f);
        const float d = t1 - t0;
        out.timestep_ps = d > 0.0f ? d : 0.0f;  // a negative or NaN difference gives 0
    }

    if (cell_lengths && cell_lengths->nc_type == NC_DOUBLE && cell_lengths->vsize >= 24) {
        const bool use_angles = cell_angles && cell_angles->nc_type == NC_DOUBLE && cell_angles->vsize >= 24;
        // The three doubles at base + f * recsize, when they lie in the file.
        const auto triple = [&](const VarDesc& v, uint64_t f) -> std::optional<std::array<float, 3>> {
            uint64_t at;
            if (__builtin_mul_overflow(f, recsize, &at) || __builtin_add_overflow(at, v.begin, &at)) {
                return std::nullopt;
            }
            if (at > file_len || file_len - at < 24) return std::nullopt;
            const uint8_t* p = data.data() + at;
            return std::array<float, 3>{static_cast<float>(binary::load_f64_be(p)),
                                        static_cast<float>(binary::load_f64_be(p + 8)),
                                        static_cast<float>(binary::load_f64_be(p + 16))};
        };
        CellVariation cells;
        uint64_t f = 0;
        for (; f < frames; ++f) {
            const auto len = triple(*cell_lengths, f);
            if (!len) break;
            std::array<float, 3> ang{90.0f, 90.0f, 90.0f};
            if (use_angles) {
                if (auto a = triple(*cell_angles, f)) ang = *a;
            }
            const Cell cell = cell_params_to_matrix_snapped((*len)[0], (*len)[1], (*len)[2], ang[0], ang[1], ang[2]);
            if (f == 0) out.box_matrix = cell;
            cells.add(cell);
        }
        // A file cut short after the last coordinates may lack the last cells:
        // those frames show frame 0's cell, so a varying trajectory still lists
        // one cell per frame.
        if (f > 0) {
            for (; f < frames; ++f) cells.add_missing();
        }
        out.hetero = std::move(cells).finish(static_cast<uint32_t>(n_atoms));
    }
    return out;
}

}  // namespace zerith::netcdf
