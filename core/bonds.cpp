#include "bonds.hpp"
#include "formats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "atomic.hpp"

namespace zerith::bonds {

namespace {

// Forward neighbour offsets (dx, dy, dz): with the cell itself they visit every
// unordered pair of adjacent cells exactly once.
constexpr int kForward[13][3] = {
    {0, 0, 1},  {0, 1, -1}, {0, 1, 0},  {0, 1, 1},  {1, -1, -1}, {1, -1, 0}, {1, -1, 1},
    {1, 0, -1}, {1, 0, 0},  {1, 0, 1},  {1, 1, -1}, {1, 1, 0},   {1, 1, 1},
};

constexpr float kMinDist2 = 0.16000001f;

// Float to unsigned count the way a saturating cast does it: NaN and negative
// values give 0, values beyond the range the maximum.
uint64_t saturating_u64(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

struct Params {
    bool vdw;
    float factor;
    // Distance to grid units: x / 2.5 for the covalent grid, x * 0.5 for the
    // van-der-Waals one (kept as written: the two round differently).
    float to_grid(float d) const { return vdw ? d * 0.5f : d / 2.5f; }
    float radius(uint8_t z) const { return vdw ? atomic::vdw_radius(z) : atomic::covalent_radius(z); }
};

struct Axis {
    float min;
    uint64_t size;
    // size - 1 as a float when that is exact (size <= 2^24), else 0: lets the
    // common case clamp in floating point before one conversion.
    float last = 0.0f;
};

// Scratch memory for the search, mapped straight from the system when it is
// large. The heap of a process can carry huge-page advice that another library
// left on ranges the allocator hands out again, so that one written byte there
// makes 2 MiB resident, and freed heap memory can stay resident; mapped pages
// are exactly the pages written, and go back when released.
#if defined(__SANITIZE_ADDRESS__)
#define ZERITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERITH_ASAN 1
#endif
#endif

template <class T>
struct PageAllocator {
    using value_type = T;
#if defined(ZERITH_ASAN)
    // Address checking watches heap blocks only: keep every array on the heap.
    static constexpr size_t kMapped = std::numeric_limits<size_t>::max();
#else
    static constexpr size_t kMapped = size_t{64} << 10;  // bytes from which pages are mapped
#endif

    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
#if defined(__linux__)
        if (n * sizeof(T) >= kMapped) {
            void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
#endif
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept {
#if defined(__linux__)
        if (n * sizeof(T) >= kMapped) {
            munmap(p, n * sizeof(T));
            return;
        }
#endif
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const PageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using Scratch = std::vector<T, PageAllocator<T>>;

// A scratch array left uninitialised (every slot is written before it is read).
template <class T>
class ScratchArray {
public:
    explicit ScratchArray(size_t n) : n_(n), p_(n ? PageAllocator<T>().allocate(n) : nullptr) {}
    ~ScratchArray() {
        if (p_) PageAllocator<T>().deallocate(p_, n_);
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    T* get() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    size_t n_;
    T* p_;
};

// Atoms gathered in cell order, with what the pair test needs next to each
// other. The arrays carry kPad zeroed entries past the last atom so the pair
// test can always load four at a time.
constexpr size_t kPad = 4;

struct Sorted {
    Scratch<float> x, y, z, r;
    Scratch<uint32_t> id;  // original atom index
    // Room for n atoms; what the arrays held before is left as it is (every
    // slot below n is written next), only the padding is zeroed.
    void resize(size_t n) {
        for (auto* v : {&x, &y, &z, &r}) {
            if (v->size() < n + kPad) v->resize(n + kPad);
            std::fill(v->begin() + ptrdiff_t(n), v->begin() + ptrdiff_t(n + kPad), 0.0f);
        }
        if (id.size() < n + kPad) id.resize(n + kPad);
    }
};

struct Range {
    uint32_t begin, end;
};

// Radius of every element number, looked up once per search.
struct RadiusTable {
    float r[256];
    explicit RadiusTable(const Params& p) {
        for (int z = 0; z < 256; ++z) r[z] = p.radius(static_cast<uint8_t>(z));
    }
};

class Emitter {
public:
    Emitter(const Sorted& s, const Params& p, const PairSet& exclude, std::vector<BondPair>& out)
        : s_(s), factor_(p.factor), exclude_(exclude), check_exclude_(!exclude.empty()), out_(out) {}

    // Atoms [begin, end) of one cell; each is tested against the atoms after it
    // up to own_end (its cell, then possibly the next cell up) and then each run.
    void runs(uint32_t begin, uint32_t end, uint32_t own_end, const Range* runs, size_t n_runs) {
        for (uint32_t p = begin; p < end; ++p) {
            const Probe probe(s_, p);
            test_range(probe, p + 1, own_end);
            for (size_t k = 0; k < n_runs; ++k) test_range(probe, runs[k].begin, runs[k].end);
        }
    }

private:
    // One atom's side of the pair test, set up once for all its candidates.
    struct Probe {
        uint32_t p;
#if defined(__SSE2__)
        __m128 x, y, z, r;
        Probe(const Sorted& s, uint32_t p_) : p(p_) {
            x = _mm_set1_ps(s.x[p]);
            y = _mm_set1_ps(s.y[p]);
            z = _mm_set1_ps(s.z[p]);
            r = _mm_set1_ps(s.r[p]);
        }
#else
        float x, y, z, r;
        Probe(const Sorted& s, uint32_t p_) : p(p_), x(s.x[p]), y(s.y[p]), z(s.z[p]), r(s.r[p]) {}
#endif
    };

    // Atom p against atoms [begin, end), in order. The arithmetic is the scalar
    // one lane by lane (d2 = dx*dx + dy*dy, then + dz*dz; t = f * (ri + rq)), so
    // the four-wide form finds exactly the pairs the scalar form finds.
    void test_range(const Probe& a, uint32_t begin, uint32_t end) {
#if defined(__SSE2__)
        const __m128 f = _mm_set1_ps(factor_), lo = _mm_set1_ps(kMinDist2);
        for (uint32_t q = begin; q < end; q += 4) {
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(&s_.x[q]), a.x);
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(&s_.y[q]), a.y);
            const __m128 dz = _mm_sub_ps(_mm_loadu_ps(&s_.z[q]), a.z);
            __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
            d2 = _mm_add_ps(d2, _mm_mul_ps(dz, dz));
            const __m128 t = _mm_mul_ps(f, _mm_add_ps(a.r, _mm_loadu_ps(&s_.r[q])));
            const __m128 hit = _mm_and_ps(_mm_cmpgt_ps(d2, lo), _mm_cmple_ps(d2, _mm_mul_ps(t, t)));
            unsigned bits = static_cast<unsigned>(_mm_movemask_ps(hit));
            if (end - q < 4) bits &= (1u << (end - q)) - 1u;
            while (bits != 0) {
                emit(s_.id[a.p], s_.id[q + static_cast<uint32_t>(__builtin_ctz(bits))]);
                bits &= bits - 1;
            }
        }
#else
        for (uint32_t q = begin; q < end; ++q) {
            const float dx = s_.x[q] - a.x;
            const float dy = s_.y[q] - a.y;
            const float dz = s_.z[q] - a.z;
            float d2 = dx * dx + dy * dy;
            d2 = d2 + dz * dz;
            const float t = factor_ * (a.r + s_.r[q]);
            if (d2 > kMinDist2 && d2 <= t * t) emit(s_.id[a.p], s_.id[q]);
        }
#endif
    }
    void emit(uint32_t a, uint32_t b) {
        BondPair pair = a < b ? BondPair{a, b} : BondPair{b, a};
        if (check_exclude_ && exclude_.contains(pair)) return;
        out_.push_back(pair);
    }

    const Sorted& s_;
    float factor_;
    const PairSet& exclude_;
    bool check_exclude_;
    std::vector<BondPair>& out_;
};

void gather(Sorted& s, const std::vector<uint32_t>& order, std::span<const float> pos,
            std::span<const uint8_t> elements, const RadiusTable& radius) {
    s.resize(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const uint32_t i = order[k];
        s.x[k] = pos[3 * size_t(i)];
        s.y[k] = pos[3 * size_t(i) + 1];
        s.z[k] = pos[3 * size_t(i) + 2];
        s.r[k] = radius.r[elements[i]];
        s.id[k] = i;
    }
}

// Grid cell along one axis: the saturating conversion of the grid distance,
// capped at the last cell (a.size is at most 2^32, so a distance too large for
// a signed 64-bit integer lands in the last cell either way).
uint64_t cell_coord(float v, const Axis& a, const Params& p) {
    const float g = p.to_grid(v - a.min);
    if (a.last > 0.0f || a.size == 1) {
        // Same result: NaN and negatives to 0, then min(trunc(g), size - 1).
        float c = g > 0.0f ? g : 0.0f;
        c = c < a.last ? c : a.last;
        return static_cast<uint64_t>(static_cast<int32_t>(c));
    }
    if (!(g > 0.0f)) return 0;
    const uint64_t u = g < 9.2233720e18f ? static_cast<uint64_t>(static_cast<int64_t>(g)) : ~uint64_t{0};
    return u < a.size - 1 ? u : a.size - 1;
}

// Hands the pages of buffer[from, end) back to the system once the contents
// of buffer[0, end) are no longer needed; the buffer itself stays valid. The
// page holding `from` goes too (all before `end` is dead), so handing back a
// growing prefix piece by piece leaves no page behind, but never the page
// holding the buffer's start, which may hold the allocator's own data.
void release_dead(const void* buffer, const void* from, const void* end) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
    const uintptr_t b = std::max(first, reinterpret_cast<uintptr_t>(from) & ~(page - 1));
    const uintptr_t e = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
#else
    (void)buffer;
    (void)from;
    (void)end;
#endif
}

// Every cell of the grid numbered in one flat range (ordinary inputs).
//
// Cells are numbered cz fastest, then cy, then cx. The grid is searched in
// windows of consecutive cx slabs: the atoms of a window (and of the slab just
// after it, the only other slab its cells reach) are sorted into cell order,
// searched, and dropped before the next window. Working memory is then a small
// fraction of the atom count instead of a sorted copy of every atom, and the
// sort stays in cache.
class DenseSearch {
public:
    DenseSearch(std::span<const float> pos, std::span<const uint8_t> elements, size_t n, const Axis (&ax)[3],
                const Params& p, const PairSet& exclude, std::vector<BondPair>& out, uint64_t window_bytes)
        : window_bytes_(window_bytes), pos_(pos), el_(elements), n_(n), ax_(ax), p_(p), radius_(p), exclude_(exclude), out_(out),
          ny_(ax[1].size), nz_(ax[2].size), plane_(ax[1].size * ax[2].size) {}

    void run() {
        const uint64_t nx = ax_[0].size;
        // Atoms per slab, then slabs grouped into windows of bounded size.
        std::vector<uint32_t> slab_start(nx + 1, 0);
        for (size_t i = 0; i < n_; ++i) ++slab_start[cx(i) + 1];
        constexpr uint64_t kAtomBytes = 44, kCellBytes = 8;
        const uint64_t total = kAtomBytes * n_ + kCellBytes * plane_ * nx;
        const uint64_t budget =
            window_bytes_ != 0 ? window_bytes_ : std::max<uint64_t>(total / 128, uint64_t{1} << 17);
        std::vector<uint64_t> first_slab{0};  // of each window, then nx
        uint64_t used = 0;
        for (uint64_t s = 0; s < nx; ++s) {
            const uint64_t cost = kAtomBytes * slab_start[s + 1] + kCellBytes * plane_;
            if (s > first_slab.back() && used + cost > budget) {
                first_slab.push_back(s);
                used = 0;
            }
            used += cost;
        }
        first_slab.push_back(nx);
        const size_t windows = first_slab.size() - 1;
        for (uint64_t s = 0; s < nx; ++s) slab_start[s + 1] += slab_start[s];
        // The working arrays sized once for the largest window: growing them
        // window by window would leave each outgrown copy behind in the heap.
        size_t most_atoms = 0, most_cells = 0;
        for (size_t w = 0; w < windows; ++w) {
            const uint64_t s_end = std::min<uint64_t>(first_slab[w + 1] + 1, nx);
            most_atoms = std::max<size_t>(most_atoms, slab_start[s_end] - slab_start[first_slab[w]]);
            most_cells = std::max<size_t>(most_cells, size_t((s_end - first_slab[w]) * plane_));
        }
        sorted_.resize(most_atoms);
        near_.reserve(most_atoms);
        cell_of_.reserve(most_atoms);
        start_.reserve(most_cells + 1);
        fill_.reserve(most_cells);

        // Atom indices sorted by slab, ascending within each slab (one window:
        // the atoms themselves, no list needed). A window is then one range of
        // the list, and the slab after it the range that follows.
        // Their element numbers go along, read in order here rather than
        // jumping around later.
        // Left uninitialised: every slot is written by the scatter below.
        ScratchArray<uint32_t> ids(windows > 1 ? n_ : 0);
        ScratchArray<uint8_t> els(windows > 1 ? n_ : 0);
        if (windows > 1) {
            std::vector<uint32_t> fill(slab_start.begin(), slab_start.end() - 1);
            for (size_t i = 0; i < n_; ++i) {
                const uint32_t at = fill[cx(i)]++;
                ids[at] = static_cast<uint32_t>(i);
                els[at] = el_[i];
            }
        }

        // Searched slabs are handed back in pieces of at least kReleaseBytes
        // (each hand-back costs a system call, and more with other threads).
        constexpr size_t kReleaseBytes = size_t{1} << 16;
        uint32_t released = 0;
        for (size_t w = 0; w < windows; ++w) {
            const uint64_t s0 = first_slab[w], s1 = first_slab[w + 1];
            const uint64_t s_end = s1 < nx ? s1 + 1 : s1;
            if (windows == 1) {
                search_window(s0, s1, s_end, nullptr, el_.data(), 0, static_cast<uint32_t>(n_));
                break;
            }
            search_window(s0, s1, s_end, ids.get(), els.get(), slab_start[s0], slab_start[s_end]);
            const uint32_t done = slab_start[s1];
            if (size_t(done - released) * sizeof(uint32_t) >= kReleaseBytes) {
                release_dead(ids.get(), ids.get() + released, ids.get() + done);
                release_dead(els.get(), els.get() + released, els.get() + done);
                released = done;
            }
        }
    }

private:
    uint64_t cx(size_t i) const { return cell_coord(pos_[3 * i], ax_[0], p_); }

    // Counting sort of the atoms ids[kbegin, kend) (or the atoms kbegin..kend
    // themselves), whose elements are els[kbegin, kend), into the cells of
    // slabs [s0, s_end), then the search of the cells of slabs [s0, s1).
    void search_window(uint64_t s0, uint64_t s1, uint64_t s_end, const uint32_t* ids, const uint8_t* els,
                       uint32_t kbegin, uint32_t kend) {
        const size_t cells = size_t((s_end - s0) * plane_);
        const size_t total = kend - kbegin;
        // The first slab is usually the previous window's last one, already
        // sorted and kept at the front of the arrays.
        const size_t kept = carry_slab_ == s0 ? carry_start_[plane_] : 0;
        const size_t count = total - kept;
        start_.assign(cells + 1, 0);
        if (kept != 0) {
            for (size_t c = 0; c < plane_; ++c) start_[c + 1] = carry_start_[c + 1] - carry_start_[c];
        }
        cell_of_.resize(count);
        near_.resize(count);
        // The other atoms are first copied next to each other (the list jumps
        // around the coordinate array; reading ahead hides that).
        constexpr size_t kAhead = 32;
        const size_t k0 = kbegin + kept;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t i = ids ? ids[k0 + k] : static_cast<uint32_t>(k0 + k);
            if (ids && k + kAhead < count) __builtin_prefetch(&pos_[3 * size_t(ids[k0 + k + kAhead])]);
            const float x = pos_[3 * size_t(i)], y = pos_[3 * size_t(i) + 1], z = pos_[3 * size_t(i) + 2];
            near_[k] = Near{x, y, z, radius_.r[els[k0 + k]], i};
            const uint64_t c = (cell_coord(x, ax_[0], p_) - s0) * plane_ + cell_coord(y, ax_[1], p_) * nz_ +
                               cell_coord(z, ax_[2], p_);
            cell_of_[k] = static_cast<uint32_t>(c);
            ++start_[c + 1];
        }
        for (size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
        // Atoms are in ascending order within any one slab, so the scatter
        // keeps each cell's atoms in file order. The kept slab's atoms stay
        // where they are, below every other slab's.
        sorted_.resize(total);
        fill_.assign(start_.begin(), start_.end() - 1);
        for (size_t k = 0; k < count; ++k) {
            const Near& a = near_[k];
            const uint32_t at = fill_[cell_of_[k]]++;
            sorted_.x[at] = a.x;
            sorted_.y[at] = a.y;
            sorted_.z[at] = a.z;
            sorted_.r[at] = a.r;
            sorted_.id[at] = a.id;
        }
        search_cells(s0, s1);

        // Keep the last slab, sorted, for the next window.
        carry_slab_ = ~uint64_t{0};
        if (s_end > s1) {
            const size_t first = size_t((s1 - s0) * plane_);
            const uint32_t b = start_[first];
            for (auto* v : {&sorted_.x, &sorted_.y, &sorted_.z, &sorted_.r})
                std::copy(v->begin() + b, v->begin() + ptrdiff_t(total), v->begin());
            std::copy(sorted_.id.begin() + b, sorted_.id.begin() + ptrdiff_t(total), sorted_.id.begin());
            carry_start_.resize(plane_ + 1);
            for (size_t c = 0; c <= plane_; ++c) carry_start_[c] = start_[first + c] - b;
            carry_slab_ = s1;
        }
    }

    // Cells of slabs [s0, s1), in order, each atom against its five runs.
    void search_cells(uint64_t s0, uint64_t s1) {
        // The 13 forward offsets, in their order, are (0,0,+1) and then four
        // columns of dz = -1, 0, +1: with the later atoms of the cell itself
        // that makes five contiguous runs per atom, visited in the same order
        // as cell by cell.
        Emitter emit(sorted_, p_, exclude_, out_);
        constexpr int kColumns[4][2] = {{0, 1}, {1, -1}, {1, 0}, {1, 1}};
        const uint64_t nx = ax_[0].size, ny = ny_, nz = nz_;
        Range runs[4];
        size_t c = 0;
        for (uint64_t gx = s0; gx < s1; ++gx) {
            for (uint64_t cy = 0; cy < ny; ++cy) {
                for (uint64_t cz = 0; cz < nz; ++cz, ++c) {
                    const uint32_t begin = start_[c], end = start_[c + 1];
                    if (begin == end) continue;
                    const bool up = cz + 1 < nz, down = cz > 0;
                    const uint32_t own_end = up ? start_[c + 2] : end;
                    size_t m = 0;
                    for (const auto& col : kColumns) {
                        const int dx = col[0], dy = col[1];
                        if ((dx > 0 && gx + 1 >= nx) || (dy < 0 && cy == 0) || (dy > 0 && cy + 1 >= ny)) continue;
                        const size_t base = size_t(int64_t(c) + int64_t(nz) * (dy + int64_t(ny) * dx));
                        const Range r{start_[down ? base - 1 : base], start_[up ? base + 2 : base + 1]};
                        if (r.begin != r.end) runs[m++] = r;
                    }
                    emit.runs(begin, end, own_end, runs, m);
                }
            }
        }
    }

    uint64_t window_bytes_;  // 0: a fraction of the whole
    std::span<const float> pos_;
    std::span<const uint8_t> el_;
    size_t n_;
    const Axis (&ax_)[3];
    const Params& p_;
    RadiusTable radius_;
    const PairSet& exclude_;
    std::vector<BondPair>& out_;
    uint64_t ny_, nz_, plane_;
    // Working arrays of the current window, reused from window to window.
    struct Near {
        float x, y, z, r;
        uint32_t id;
    };
    Scratch<Near> near_;
    Scratch<uint32_t> cell_of_, start_, fill_;
    // The sorted slab kept from the previous window: which, and its cells'
    // offsets (the last one is its atom count).
    uint64_t carry_slab_ = ~uint64_t{0};
    Scratch<uint32_t> carry_start_;
    Sorted sorted_;
};

struct Key {
    uint64_t x, y, z;
    bool operator==(const Key&) const = default;
    bool operator<(const Key& o) const {
        if (x != o.x) return x < o.x;
        if (y != o.y) return y < o.y;
        return z < o.z;
    }
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        uint64_t h = k.x * 0x9E3779B97F4A7C15ULL;
        h ^= (k.y + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
        h ^= (k.z + 0x165667B19E3779F9ULL) * 0xFF51AFD7ED558CCDULL;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// Only the occupied cells, sorted and looked up in a map: used when the grid
// would be huge (a stray atom far from the rest), so memory follows the atom
// count, not the bounding box. Visits cells and atoms in the dense order.
void search_sparse(std::span<const float> pos, std::span<const uint8_t> elements, size_t n,
                   const Axis (&ax)[3], const Params& p, const PairSet& exclude,
                   std::vector<BondPair>& out) {
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = Key{cell_coord(pos[3 * i], ax[0], p), cell_coord(pos[3 * i + 1], ax[1], p),
                      cell_coord(pos[3 * i + 2], ax[2], p)};
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });

    std::vector<Key> cell_keys;
    std::vector<uint32_t> cell_start;
    for (size_t k = 0; k < n; ++k) {
        if (k == 0 || !(keys[order[k]] == cell_keys.back())) {
            cell_keys.push_back(keys[order[k]]);
            cell_start.push_back(static_cast<uint32_t>(k));
        }
    }
    cell_start.push_back(static_cast<uint32_t>(n));
    std::vector<Key>().swap(keys);
    std::unordered_map<Key, uint32_t, KeyHash> slot;
    slot.reserve(cell_keys.size());
    for (size_t c = 0; c < cell_keys.size(); ++c) slot.emplace(cell_keys[c], static_cast<uint32_t>(c));

    Sorted s;
    gather(s, order, pos, elements, RadiusTable(p));
    std::vector<uint32_t>().swap(order);

    Emitter emit(s, p, exclude, out);
    Range nb[13];
    for (size_t c = 0; c < cell_keys.size(); ++c) {
        const Key& key = cell_keys[c];
        size_t m = 0;
        for (size_t k = 0; k < 13; ++k) {
            const int dx = kForward[k][0], dy = kForward[k][1], dz = kForward[k][2];
            if ((dx > 0 && key.x + 1 >= ax[0].size) || (dy < 0 && key.y == 0) ||
                (dy > 0 && key.y + 1 >= ax[1].size) || (dz < 0 && key.z == 0) ||
                (dz > 0 && key.z + 1 >= ax[2].size))
                continue;
            const Key nk{key.x + uint64_t(int64_t(dx)), key.y + uint64_t(int64_t(dy)),
                         key.z + uint64_t(int64_t(dz))};
            auto it = slot.find(nk);
            if (it != slot.end()) nb[m++] = Range{cell_start[it->second], cell_start[it->second + 1]};
        }
        // Atom by atom: the later atoms of the cell, then each neighbour in order.
        emit.runs(cell_start[c], cell_start[c + 1], cell_start[c + 1], nb, m);
    }
}

}  // namespace

namespace detail {

uint64_t default_dense_limit(size_t n_atoms) {
    // A few cells per atom keeps the count table small next to the atoms.
    return 4 * uint64_t(n_atoms) + 65536;
}

void append_with_limit(std::vector<BondPair>& out, std::span<const float> positions,
                       std::span<const uint8_t> elements, size_t n, const PairSet& exclude, bool vdw,
                       uint64_t max_dense_cells, uint64_t window_bytes) {
    if (n == 0) return;
    const Params p{vdw, vdw ? 0.6f : 1.3f};

    float lo[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    float hi[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const float v = positions[3 * i + size_t(k)];
            // A NaN coordinate leaves the bounds alone (comparisons are false).
            if (v < lo[k]) lo[k] = v;
            if (v > hi[k]) hi[k] = v;
        }
    }
    Axis ax[3];
    for (int k = 0; k < 3; ++k) {
        ax[k].min = lo[k];
        ax[k].size = std::max<uint64_t>(1, saturating_u64(std::ceil(p.to_grid(hi[k] - lo[k]))));
        if (ax[k].size <= (uint64_t{1} << 24)) ax[k].last = static_cast<float>(ax[k].size - 1);
    }
    // Room for two bonds per atom, more than ordinary inputs reach, so the
    // list is not copied while it grows; pages never written are never touched.
    out.reserve(out.size() + 2 * n);

    // Cell count, saturating: the dense table is used only when it is small.
    unsigned __int128 cells = (unsigned __int128)ax[0].size * ax[1].size;
    cells = cells > max_dense_cells ? cells : cells * ax[2].size;
    const uint64_t limit = std::min<uint64_t>(max_dense_cells, std::numeric_limits<uint32_t>::max() - 1);
    if (cells <= limit)
        DenseSearch(positions, elements, n, ax, p, exclude, out, window_bytes).run();
    else
        search_sparse(positions, elements, n, ax, p, exclude, out);
}

std::vector<BondPair> infer_bonds_with_limit(std::span<const float> positions,
                                             std::span<const uint8_t> elements, size_t n,
                                             const PairSet& exclude, bool vdw, uint64_t max_dense_cells,
                                             uint64_t window_bytes) {
    std::vector<BondPair> out;
    append_with_limit(out, positions, elements, n, exclude, vdw, max_dense_cells, window_bytes);
    return out;
}

}  // namespace detail

std::vector<BondPair> infer_bonds(std::span<const float> positions, std::span<const uint8_t> elements,
                                  size_t n_atoms, const PairSet& exclude) {
    return detail::infer_bonds_with_limit(positions, elements, n_atoms, exclude, false,
                                          detail::default_dense_limit(n_atoms));
}

void infer_bonds_append(std::vector<BondPair>& out, std::span<const float> positions,
                        std::span<const uint8_t> elements, size_t n_atoms, const PairSet& exclude) {
    detail::append_with_limit(out, positions, elements, n_atoms, exclude, false,
                              detail::default_dense_limit(n_atoms));
}

std::vector<BondPair> infer_bonds_vdw(std::span<const float> positions, std::span<const uint8_t> elements,
                                      size_t n_atoms) {
    static const PairSet kNone;
    return detail::infer_bonds_with_limit(positions, elements, n_atoms, kNone, true,
                                          detail::default_dense_limit(n_atoms));
}

std::string_view default_bond_source(std::string_view filename) {
    // The endings are those the format table marks as carrying the bonds to show.
    bool structure = false;
    for (const formats::Format& f : formats::table()) {
        formats::each_suffix(f.bond_suffixes, [&](std::string_view suffix) {
            if (structure || filename.size() < suffix.size()) return;
            const std::string_view tail = filename.substr(filename.size() - suffix.size());
            bool match = true;
            for (size_t i = 0; i < tail.size() && match; ++i) {
                char c = tail[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                match = c == suffix[i];
            }
            structure = match;
        });
    }
    return structure ? "structure" : "distance";
}

}  // namespace zerith::bonds
