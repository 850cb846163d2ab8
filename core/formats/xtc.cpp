// GROMACS XTC trajectories: the portable, lossy-compressed coordinate format
// written by GROMACS (and by MDAnalysis, MDTraj, LAMMPS, OpenMM... through the
// xdrfile routines). A file is a plain sequence of frames in XDR encoding
// (big-endian 4-byte words): a header with the atom count, step, time and box,
// then the coordinates. Frames of 9 atoms or fewer store raw floats; larger
// frames store integers (coordinate × precision) packed by the `xdr3dfcoord`
// scheme: each atom either as a full triple within the frame's bounding box,
// or, for atoms close to the previous one, as a short run of small deltas whose
// bit width adapts from atom to atom. Lengths are nanometres, read as ångström.
//
// The decoder reproduces the xdrfile read path bit for bit, but reads its bit
// stream through a 64-bit buffer and unpacks each mixed-radix triple with two
// word-sized divisions instead of the original's byte-by-byte long division.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binary.hpp"
#include "readers.hpp"
#include "text.hpp"
#include "trajectory.hpp"

namespace zerith::xtc {
namespace {

constexpr int32_t kMagic = 1995;
constexpr float kNmToAngstrom = 10.0f;
// Frames of this many atoms or fewer carry uncompressed floats.
constexpr int32_t kMaxUncompressed = 9;

// Sizes of the small-delta ranges: roughly 2^(i/3), so that a triple of deltas
// of range magic[i] fits in i bits. Entries below kFirstIdx are unusable.
constexpr std::array<uint32_t, 73> kMagicInts = {
    0,       0,       0,       0,       0,        0,        0,       0,       0,       8,       10,
    12,      16,      20,      25,      32,       40,       50,      64,      80,      101,     128,
    161,     203,     256,     322,     406,      512,      645,     812,     1024,    1290,    1625,
    2048,    2580,    3250,    4096,    5060,     6501,     8192,    10321,   13003,   16384,   20642,
    26007,   32768,   41285,   52015,   65536,    82570,    104031,  131072,  165140,  208063,  262144,
    330280,  416127,  524287,  660561,  832255,   1048576,  1321122, 1664510, 2097152, 2642245, 3329021,
    4194304, 5284491, 6658042, 8388607, 10568983, 13316085, 16777216};
constexpr int32_t kFirstIdx = 9;
constexpr int32_t kLastIdx = 72;
// The writer picks the starting index by walking the table while its entry is
// below the smallest distance between consecutive atoms, and stops one past
// the end when no atoms are that close. That index has no range: a stream can
// start or step there, but no small delta can be decoded with it.
constexpr int32_t kNoRangeIdx = 73;

// Every atom of a compressed block costs at least 2 bits (a full triple of at
// least 1 bit plus the run flag; a small delta costs at least 9). A block that
// claims more atoms than its bytes can hold could only be decoded by reading
// past its end, so such a frame is rejected before anything is allocated.
constexpr uint64_t kMinBitsPerAtom = 2;

// ------------------------------------------------------------------ XDR words

// A cursor over the whole file. Every number is a big-endian 4-byte word.
class XdrReader {
public:
    explicit XdrReader(Bytes data) : cur_(data, binary::Endian::Big) {}

    size_t remaining() const { return cur_.remaining(); }

    bool read_i32(int32_t& out) {
        auto v = cur_.read_i32();
        if (!v) return false;
        out = *v;
        return true;
    }
    bool read_f32(float& out) {
        auto v = cur_.read_f32();
        if (!v) return false;
        out = *v;
        return true;
    }
    // An opaque block of n bytes occupies n rounded up to a multiple of 4.
    std::optional<Bytes> read_opaque(uint32_t n) {
        const uint64_t padded = (uint64_t(n) + 3) & ~uint64_t(3);
        if (padded > cur_.remaining()) return std::nullopt;
        auto block = cur_.bytes(size_t(padded));
        return block->first(n);
    }
    // Moves n bytes on, or returns false when fewer remain.
    bool skip(uint64_t n) {
        if (n > cur_.remaining()) return false;
        cur_.skip(size_t(n));
        return true;
    }
    // n floats straight into out, or false when fewer than 4n bytes remain.
    bool read_f32s(size_t n, float* out) {
        if (!cur_.can_read(n, 4)) return false;
        binary::load_array<float>(cur_.here(), n, binary::Endian::Big, out);
        cur_.skip(4 * n);
        return true;
    }

private:
    binary::Cursor cur_;
};

const std::string kEndI32 = "unexpected end of data reading i32";
const std::string kEndOpaque = "unexpected end of data reading opaque";

// ------------------------------------------------------------------ bit stream

// Reads a frame's compressed block most significant bit first. The next bits
// sit left-aligned in a 64-bit word; a refill tops it up to at least 56 bits,
// eight bytes at a time while the block has them. Bytes past the block's end
// read as zero, so no read ever leaves the block.
class BitReader {
public:
    explicit BitReader(Bytes block) : p_(block.data()), n_(block.size()) {}

    // The next n bits (0 <= n <= 56) as an unsigned number.
    uint64_t bits(unsigned n) {
        if (avail_ < n) refill();
        if (n == 0) return 0;
        const uint64_t v = acc_ >> (64 - n);
        acc_ <<= n;
        avail_ -= n;
        return v;
    }

    // The next 1 to 32 bits: one component of a large-range triple.
    uint32_t bits32(unsigned n) { return uint32_t(bits(n)); }

    // A mixed-radix number of `n` bits (1 <= n <= 64) laid out as the xdrfile
    // packer writes it: whole bytes first, least significant first, then the
    // remaining 1 to 8 bits as the most significant byte.
    uint64_t packed(unsigned n) {
        const unsigned whole = (n - 1) >> 3;  // full bytes before the last chunk
        const unsigned last = n - 8 * whole;  // 1..8
        if (whole == 0) return bits(last);
        uint64_t lo, hi;
        if (n <= 56) {
            const uint64_t all = bits(n);
            hi = all & ((uint64_t(1) << last) - 1);
            lo = all >> last;
        } else {
            lo = bits(8 * whole);
            hi = bits(last);
        }
        // lo holds its bytes first-read-first (most significant): reverse them.
        lo = __builtin_bswap64(lo) >> (64 - 8 * whole);
        return lo | (hi << (8 * whole));
    }

    // The same layout for 65 to 72 bits.
    unsigned __int128 packed_wide(unsigned n) {
        const unsigned whole = (n - 1) >> 3;  // 8
        const unsigned last = n - 8 * whole;
        uint64_t lo = bits(32) << 32;
        lo |= bits(32);
        lo = __builtin_bswap64(lo);
        const uint64_t hi = bits(last);
        return (unsigned __int128)hi << 64 | lo;
    }

private:
    void refill() {
        if (pos_ + 8 <= n_) {
            // Bits below the valid ones were loaded from the same stream
            // positions before, so or-ing the new word over them is harmless.
            acc_ |= binary::load<uint64_t>(p_ + pos_, binary::Endian::Big) >> avail_;
            const unsigned take = (63 - avail_) >> 3;
            pos_ += take;
            avail_ += 8 * take;
            return;
        }
        while (avail_ <= 56) {
            const uint64_t byte = pos_ < n_ ? p_[pos_] : 0;
            ++pos_;
            acc_ |= byte << (56 - avail_);
            avail_ += 8;
        }
    }

    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    unsigned avail_ = 0;
};

// ------------------------------------------------------------------ sizes

// Bits needed for one value of the given range: the smallest n with 2^n > size,
// at most 32.
unsigned sizeofint(uint32_t size) {
    unsigned n = 0;
    uint64_t num = 1;
    while (size >= num && n < 32) {
        ++n;
        num <<= 1;
    }
    return n;
}

// Bits needed for three values of the given ranges packed as one mixed-radix
// number: the bit length of the product of the sizes, computed the xdrfile way
// on a little-endian byte array (the product can exceed 64 bits).
unsigned sizeofints(const std::array<uint32_t, 3>& sizes) {
    std::array<uint32_t, 32> bytes{};
    bytes[0] = 1;
    unsigned num_of_bytes = 1;
    for (uint32_t size : sizes) {
        uint32_t tmp = 0;
        unsigned b = 0;
        for (; b < num_of_bytes; ++b) {
            tmp = bytes[b] * size + tmp;
            bytes[b] = tmp & 0xff;
            tmp >>= 8;
        }
        while (tmp != 0 && b < bytes.size()) {
            bytes[b++] = tmp & 0xff;
            tmp >>= 8;
        }
        num_of_bytes = b;
    }
    unsigned bits = 0;
    uint32_t num = 1;
    --num_of_bytes;
    while (bytes[num_of_bytes] >= num) {
        ++bits;
        num *= 2;
    }
    return bits + num_of_bytes * 8;
}

// Quotient by a fixed divisor through one multiplication (exact for every
// 32-bit dividend and divisor: the reciprocal is ceil(2^64 / d)).
struct Divider {
    uint32_t d = 1;
    uint64_t m = 0;
    Divider() = default;
    explicit Divider(uint32_t divisor) : d(divisor), m(divisor > 1 ? ~uint64_t(0) / divisor + 1 : 0) {}
    uint32_t div32(uint32_t n) const {
        if (d == 1) return n;
        return uint32_t(((unsigned __int128)m * n) >> 64);
    }
};

constexpr std::array<uint32_t, 73> kHalfMagic = [] {
    std::array<uint32_t, 73> h{};
    for (size_t i = 0; i < h.size(); ++i) h[i] = kMagicInts[i] / 2;
    return h;
}();

const std::array<Divider, 73>& magic_dividers() {
    static const std::array<Divider, 73> table = [] {
        std::array<Divider, 73> t{};
        for (size_t i = kFirstIdx; i < t.size(); ++i) t[i] = Divider(kMagicInts[i]);
        return t;
    }();
    return table;
}

// Splits a mixed-radix number into its three digits: z in [0, s2), y in
// [0, s1), and what is left as x (its low 32 bits, as the original keeps).
template <class V>
inline void unpack3(V v, const Divider& d1, const Divider& d2, uint32_t out[3]) {
    if (v <= V(UINT32_MAX)) {
        const uint32_t a = uint32_t(v);
        const uint32_t q2 = d2.div32(a);
        out[2] = a - q2 * d2.d;
        const uint32_t q1 = d1.div32(q2);
        out[1] = q2 - q1 * d1.d;
        out[0] = q1;
        return;
    }
    const V q2 = v / d2.d;
    out[2] = uint32_t(v - q2 * d2.d);
    const V q1 = q2 / d1.d;
    out[1] = uint32_t(q2 - q1 * d1.d);
    out[0] = uint32_t(q1);
}

// Reads one packed triple of `nbits` bits with ranges (d0, d1, d2).
inline void decode_ints(BitReader& br, unsigned nbits, const Divider& d1, const Divider& d2, uint32_t out[3]) {
    if (nbits <= 64) {
        unpack3<uint64_t>(br.packed(nbits), d1, d2, out);
    } else {
        unpack3<unsigned __int128>(br.packed_wide(nbits), d1, d2, out);
    }
}

// ------------------------------------------------------------------ frames

// Scratch reused from frame to frame.
struct Scratch {
    std::vector<float> coords;  // 3 × natoms + room for a run past the last atom
};

// Decompresses one frame's coordinate block into `out` (3 × natoms floats,
// ångström). The block header (precision, bounds, smallidx, byte count)
// follows the atom count that the caller has already read.
std::optional<std::string> read_compressed(XdrReader& xdr, uint32_t natoms, Scratch& scratch, std::vector<float>& out) {
    float precision;
    if (!xdr.read_f32(precision)) return kEndI32;
    if (precision == 0.0f) return std::string("zero precision in XTC");
    const float inv_precision = 1.0f / precision;

    int32_t minint[3], maxint[3];
    for (auto& v : minint)
        if (!xdr.read_i32(v)) return kEndI32;
    for (auto& v : maxint)
        if (!xdr.read_i32(v)) return kEndI32;
    std::array<uint32_t, 3> sizeint;
    for (int k = 0; k < 3; ++k) {
        sizeint[k] = uint32_t(maxint[k]) - uint32_t(minint[k]) + 1u;
        // A writer always has maxint >= minint; anything else (or a range of
        // 2^32, which wraps to 0) would divide by zero or decode garbage.
        if (maxint[k] < minint[k] || sizeint[k] == 0) {
            return text::format("invalid coordinate range in xdr3dfcoord: {} to {}", minint[k], maxint[k]);
        }
    }
    const bool large = (sizeint[0] | sizeint[1] | sizeint[2]) > 0xffffffu;
    unsigned bitsizeint[3] = {0, 0, 0};
    unsigned bitsize = 0;
    if (large) {
        for (int k = 0; k < 3; ++k) bitsizeint[k] = sizeofint(sizeint[k]);
    } else {
        bitsize = sizeofints(sizeint);
    }
    const Divider dsize1(sizeint[1]), dsize2(sizeint[2]);

    int32_t smallidx;
    if (!xdr.read_i32(smallidx)) return kEndI32;
    if (smallidx < kFirstIdx || smallidx > kNoRangeIdx) {
        return text::format("invalid smallidx {} in xdr3dfcoord", smallidx);
    }
    int32_t byte_count;
    if (!xdr.read_i32(byte_count)) return kEndI32;
    auto block = xdr.read_opaque(uint32_t(byte_count));
    if (!block) return kEndOpaque;
    if (uint64_t(natoms) * kMinBitsPerAtom > uint64_t(block->size()) * 8) {
        return text::format("compressed coordinate block of {} bytes cannot hold {} atoms", block->size(), natoms);
    }

    auto half_range = [](int32_t idx) { return idx <= kLastIdx ? kHalfMagic[size_t(idx)] : 0u; };
    uint32_t smaller = half_range(std::max(kFirstIdx, smallidx - 1));
    uint32_t smallnum = half_range(smallidx);
    const auto& dividers = magic_dividers();

    // A run may carry up to 10 small atoms past the last one.
    const size_t n3 = size_t(natoms) * 3;
    if (scratch.coords.size() < n3 + 33) scratch.coords.resize(n3 + 33);
    float* const dst = scratch.coords.data();
    float* lfp = dst;
    auto emit = [&](const uint32_t c[3]) {
        for (int k = 0; k < 3; ++k) lfp[k] = float(int32_t(c[k])) * inv_precision * kNmToAngstrom;
        lfp += 3;
    };

    BitReader br(*block);
    uint32_t i = 0;
    int32_t run = 0;
    while (i < natoms) {
        uint32_t thiscoord[3];
        if (large) {
            for (int k = 0; k < 3; ++k) thiscoord[k] = br.bits32(bitsizeint[k]);
        } else {
            decode_ints(br, bitsize, dsize1, dsize2, thiscoord);
        }
        ++i;
        for (int k = 0; k < 3; ++k) thiscoord[k] += uint32_t(minint[k]);
        uint32_t prevcoord[3] = {thiscoord[0], thiscoord[1], thiscoord[2]};

        // A set flag announces a new run length and a step of the small
        // range; a clear flag repeats the previous run length.
        int32_t is_smaller = 0;
        if (br.bits(1)) {
            run = int32_t(br.bits(5));
            is_smaller = run % 3;
            run -= is_smaller;
            --is_smaller;
        }
        if (run > 0) {
            if (smallidx == kNoRangeIdx) {
                return std::string("run of small deltas at smallidx 73 in xdr3dfcoord, which has no range");
            }
            const Divider& dsmall = dividers[size_t(smallidx)];
            for (int32_t k = 0; k < run; k += 3) {
                uint32_t small[3];
                decode_ints(br, unsigned(smallidx), dsmall, dsmall, small);
                ++i;
                for (int j = 0; j < 3; ++j) small[j] += prevcoord[j] - smallnum;
                if (k == 0) {
                    // The writer swaps the first two atoms of a run (a water's
                    // oxygen goes after its first hydrogen): undo it.
                    emit(small);
                    emit(prevcoord);
                } else {
                    emit(small);
                }
                std::memcpy(prevcoord, small, sizeof small);
            }
        } else {
            emit(thiscoord);
        }

        smallidx += is_smaller;
        if (smallidx > kNoRangeIdx) return text::format("invalid smallidx {} in xdr3dfcoord", smallidx);
        if (is_smaller < 0) {
            smallnum = smaller;
            smaller = smallidx > kFirstIdx ? half_range(smallidx - 1) : 0;
        } else if (is_smaller > 0) {
            smaller = smallnum;
            smallnum = half_range(smallidx);
        }
        if (smallidx <= kLastIdx && kMagicInts[size_t(smallidx)] == 0) {
            return std::string("invalid sizesmall in xdr3dfcoord");
        }
    }
    out.insert(out.end(), dst, dst + n3);
    return std::nullopt;
}

// Frames the file holds, counted from their headers alone: each frame states
// its atom count and, when compressed, the byte size of its block, so the
// walk jumps from header to header. Counting stops at the first frame that is
// cut short or does not match the first one (the decoding pass then reports
// it). Lets the coordinates be reserved exactly instead of grown.
size_t count_frames(Bytes data, uint32_t& natoms_out) {
    XdrReader xdr(data);
    size_t frames = 0;
    int32_t first = 0;
    while (xdr.remaining() >= 16) {
        int32_t magic = 0, natoms = 0, block_atoms = 0;
        xdr.read_i32(magic);
        xdr.read_i32(natoms);
        if (magic != kMagic || natoms <= 0 || (frames > 0 && natoms != first)) break;
        // step, time and the box, then the coordinate block's atom count
        if (!xdr.skip(4 * 11) || !xdr.read_i32(block_atoms) || block_atoms != natoms) break;
        if (frames == 0) first = natoms;
        if (natoms <= kMaxUncompressed) {
            if (!xdr.skip(12 * uint64_t(natoms))) break;
        } else {
            // precision, bounds, smallidx, then the block's byte count
            int32_t byte_count = 0;
            if (!xdr.skip(4 * 8) || !xdr.read_i32(byte_count)) break;
            const uint64_t padded = (uint64_t(uint32_t(byte_count)) + 3) & ~uint64_t(3);
            if (uint64_t(natoms) * kMinBitsPerAtom > uint64_t(uint32_t(byte_count)) * 8 || !xdr.skip(padded)) break;
        }
        ++frames;
    }
    natoms_out = uint32_t(first);
    return frames;
}

}  // namespace

Result<TrajectoryData> parse(Bytes data) {
    XdrReader xdr(data);
    TrajectoryData traj;
    CellVariation cells;
    uint32_t n_atoms = 0;
    size_t n_frames = 0;
    float time0 = 0.0f, time1 = 0.0f;
    Scratch scratch;
    {
        // Room for exactly the frames the headers announce, but never more
        // than 16 bytes of output per byte of input (real files compress
        // about 3:1; a stranger file simply grows the list).
        uint32_t natoms = 0;
        const size_t frames = count_frames(data, natoms);
        const size_t per_frame = 3 * size_t(natoms), cap = 4 * data.size();
        if (frames != 0 && per_frame <= cap / frames) reserve_positions(traj.frame_positions, per_frame * frames);
        traj.frame_times_ps.reserve(frames);  // every counted frame is at least 16 bytes of input
    }

    while (xdr.remaining() >= 16) {
        int32_t magic = 0, natoms = 0, step = 0;
        float time = 0.0f;
        xdr.read_i32(magic);
        if (magic != kMagic) return fail(text::format("bad XTC magic: {} (expected {})", magic, kMagic));
        xdr.read_i32(natoms);
        if (natoms == 0) return fail("zero atoms in XTC frame");
        if (natoms < 0) return fail(text::format("negative atom count in XTC frame: {}", natoms));
        xdr.read_i32(step);
        xdr.read_f32(time);

        Cell box;
        for (auto& v : box) {
            if (!xdr.read_f32(v)) return fail(kEndI32);
            v *= kNmToAngstrom;
        }
        if (n_frames == 0) {
            n_atoms = uint32_t(natoms);
        } else if (uint32_t(natoms) != n_atoms) {
            return fail(text::format("inconsistent atom count: {} vs {}", uint32_t(natoms), n_atoms));
        }
        if (n_frames == 0) time0 = time;
        if (n_frames == 1) time1 = time;
        traj.frame_times_ps.push_back(time);
        if (n_frames == 0) traj.box_matrix = box;
        cells.add(box);

        int32_t block_atoms;
        if (!xdr.read_i32(block_atoms)) return fail(kEndI32);
        if (uint32_t(block_atoms) != n_atoms) {
            return fail(text::format("coord block size {} != natoms {}", uint32_t(block_atoms), n_atoms));
        }

        if (natoms <= kMaxUncompressed) {
            const size_t old = traj.frame_positions.size();
            const size_t n3 = size_t(natoms) * 3;
            if (xdr.remaining() / 4 < n3) return fail(kEndI32);
            traj.frame_positions.resize(old + n3);
            float* p = traj.frame_positions.data() + old;
            xdr.read_f32s(n3, p);
            for (size_t k = 0; k < n3; ++k) p[k] *= kNmToAngstrom;
        } else {
            if (auto err = read_compressed(xdr, n_atoms, scratch, traj.frame_positions)) return fail(*err);
        }
        ++n_frames;
    }

    if (n_frames == 0) return fail("no frames found in XTC file");
    traj.n_atoms = n_atoms;
    traj.n_frames = n_frames;
    traj.timestep_ps = n_frames >= 2 ? time1 - time0 : 1.0f;
    traj.hetero = std::move(cells).finish(n_atoms);
    return traj;
}

}  // namespace zerith::xtc
