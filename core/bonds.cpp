#include "bonds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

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
};

// Atoms gathered in cell order, with what the pair test needs next to each other.
struct Sorted {
    std::vector<float> x, y, z, r;
    std::vector<uint32_t> id;  // original atom index
    void resize(size_t n) {
        x.resize(n);
        y.resize(n);
        z.resize(n);
        r.resize(n);
        id.resize(n);
    }
};

struct Range {
    uint32_t begin, end;
};

class Emitter {
public:
    Emitter(const Sorted& s, const Params& p, const PairSet& exclude, std::vector<BondPair>& out)
        : s_(s), factor_(p.factor), exclude_(exclude), check_exclude_(!exclude.empty()), out_(out) {}

    // Atoms [begin, end) of one cell and up to 13 neighbour ranges, visited atom
    // by atom: later atoms of the same cell first, then each neighbour in order.
    void cell(Range self, const Range* neighbours, size_t n_neighbours) {
        for (uint32_t p = self.begin; p < self.end; ++p) {
            test_range(p, p + 1, self.end);
            for (size_t k = 0; k < n_neighbours; ++k) test_range(p, neighbours[k].begin, neighbours[k].end);
        }
    }

    // Atoms [begin, end) of one cell; each is tested against the atoms after it
    // up to own_end (its cell, then possibly the next cell up) and then each run.
    void runs(uint32_t begin, uint32_t end, uint32_t own_end, const Range* runs, size_t n_runs) {
        for (uint32_t p = begin; p < end; ++p) {
            test_range(p, p + 1, own_end);
            for (size_t k = 0; k < n_runs; ++k) test_range(p, runs[k].begin, runs[k].end);
        }
    }

private:
    void test_range(uint32_t p, uint32_t begin, uint32_t end) {
        const float xi = s_.x[p], yi = s_.y[p], zi = s_.z[p], ri = s_.r[p];
        for (uint32_t q = begin; q < end; ++q) {
            const float dx = s_.x[q] - xi;
            const float dy = s_.y[q] - yi;
            const float dz = s_.z[q] - zi;
            float d2 = dx * dx + dy * dy;
            d2 = d2 + dz * dz;
            const float t = factor_ * (ri + s_.r[q]);
            if (d2 > kMinDist2 && d2 <= t * t) emit(s_.id[p], s_.id[q]);
        }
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
            std::span<const uint8_t> elements, const Params& p) {
    s.resize(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const uint32_t i = order[k];
        s.x[k] = pos[3 * size_t(i)];
        s.y[k] = pos[3 * size_t(i) + 1];
        s.z[k] = pos[3 * size_t(i) + 2];
        s.r[k] = p.radius(elements[i]);
        s.id[k] = i;
    }
}

uint64_t cell_coord(float v, const Axis& a, const Params& p) {
    return std::min(saturating_u64(p.to_grid(v - a.min)), a.size - 1);
}

// Every cell of the grid held in one flat table (ordinary inputs).
void search_dense(std::span<const float> pos, std::span<const uint8_t> elements, size_t n,
                  const Axis (&ax)[3], const Params& p, const PairSet& exclude,
                  std::vector<BondPair>& out) {
    const uint64_t nx = ax[0].size, ny = ax[1].size, nz = ax[2].size;
    const size_t cells = size_t(nx * ny * nz);
    std::vector<uint32_t> cell_of(n);
    std::vector<uint32_t> start(cells + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t cx = cell_coord(pos[3 * i], ax[0], p);
        const uint64_t cy = cell_coord(pos[3 * i + 1], ax[1], p);
        const uint64_t cz = cell_coord(pos[3 * i + 2], ax[2], p);
        const auto c = static_cast<uint32_t>(cz + nz * (cy + ny * cx));
        cell_of[i] = c;
        ++start[c + 1];
    }
    for (size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<uint32_t> order(n);
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < n; ++i) order[fill[cell_of[i]]++] = static_cast<uint32_t>(i);
    }
    std::vector<uint32_t>().swap(cell_of);
    Sorted s;
    gather(s, order, pos, elements, p);
    std::vector<uint32_t>().swap(order);

    // Cells are numbered cz fastest, so the forward neighbours that share
    // (dx, dy) and differ only in dz are consecutive cells, and their atoms one
    // contiguous run of the sorted arrays. The 13 offsets, in their order, are
    // (0,0,+1) and then four columns of dz = -1, 0, +1: with the later atoms of
    // the cell itself that makes five runs per atom, visited in the same order
    // as cell by cell.
    Emitter emit(s, p, exclude, out);
    constexpr int kColumns[4][2] = {{0, 1}, {1, -1}, {1, 0}, {1, 1}};
    Range runs[4];
    size_t c = 0;
    for (uint64_t cx = 0; cx < nx; ++cx) {
        for (uint64_t cy = 0; cy < ny; ++cy) {
            for (uint64_t cz = 0; cz < nz; ++cz, ++c) {
                const uint32_t begin = start[c], end = start[c + 1];
                if (begin == end) continue;
                const bool up = cz + 1 < nz, down = cz > 0;
                const uint32_t own_end = up ? start[c + 2] : end;
                size_t m = 0;
                for (const auto& col : kColumns) {
                    const int dx = col[0], dy = col[1];
                    if ((dx > 0 && cx + 1 >= nx) || (dy < 0 && cy == 0) || (dy > 0 && cy + 1 >= ny)) continue;
                    const size_t base = size_t(int64_t(c) + int64_t(nz) * (dy + int64_t(ny) * dx));
                    const Range r{start[down ? base - 1 : base], start[up ? base + 2 : base + 1]};
                    if (r.begin != r.end) runs[m++] = r;
                }
                emit.runs(begin, end, own_end, runs, m);
            }
        }
    }
}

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
    gather(s, order, pos, elements, p);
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
        emit.cell(Range{cell_start[c], cell_start[c + 1]}, nb, m);
    }
}

}  // namespace

namespace detail {

uint64_t default_dense_limit(size_t n_atoms) {
    // A few cells per atom keeps the count table small next to the atoms.
    return 4 * uint64_t(n_atoms) + 65536;
}

std::vector<BondPair> infer_bonds_with_limit(std::span<const float> positions,
                                             std::span<const uint8_t> elements, size_t n,
                                             const PairSet& exclude, bool vdw, uint64_t max_dense_cells) {
    std::vector<BondPair> out;
    if (n == 0) return out;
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
    }
    out.reserve(n);

    // Cell count, saturating: the dense table is used only when it is small.
    unsigned __int128 cells = (unsigned __int128)ax[0].size * ax[1].size;
    cells = cells > max_dense_cells ? cells : cells * ax[2].size;
    const uint64_t limit = std::min<uint64_t>(max_dense_cells, std::numeric_limits<uint32_t>::max() - 1);
    if (cells <= limit)
        search_dense(positions, elements, n, ax, p, exclude, out);
    else
        search_sparse(positions, elements, n, ax, p, exclude, out);
    return out;
}

}  // namespace detail

std::vector<BondPair> infer_bonds(std::span<const float> positions, std::span<const uint8_t> elements,
                                  size_t n_atoms, const PairSet& exclude) {
    return detail::infer_bonds_with_limit(positions, elements, n_atoms, exclude, false,
                                          detail::default_dense_limit(n_atoms));
}

std::vector<BondPair> infer_bonds_vdw(std::span<const float> positions, std::span<const uint8_t> elements,
                                      size_t n_atoms) {
    static const PairSet kNone;
    return detail::infer_bonds_with_limit(positions, elements, n_atoms, kNone, true,
                                          detail::default_dense_limit(n_atoms));
}

std::string_view default_bond_source(std::string_view filename) {
    static constexpr std::string_view kStructure[] = {
        ".pdb", ".ent", ".pdbx", ".mol", ".sdf", ".data", ".lammps", ".cml", ".c3xml", ".xodydata", ".odydata",
    };
    for (std::string_view suffix : kStructure) {
        if (filename.size() < suffix.size()) continue;
        std::string_view tail = filename.substr(filename.size() - suffix.size());
        bool match = true;
        for (size_t i = 0; i < tail.size() && match; ++i) {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == suffix[i];
        }
        if (match) return "structure";
    }
    return "distance";
}

}  // namespace zerith::bonds
