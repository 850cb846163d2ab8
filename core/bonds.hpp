// Distance-based bond inference and the default bond source of a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pairset.hpp"
#include "structure.hpp"

namespace zerith::bonds {

// Covalent inference over the first n atoms: a pair is bonded when its squared
// distance d2 satisfies 0.16 < d2 <= (1.3 * (rcov_i + rcov_j))^2 and the pair
// (min, max) is not in `exclude`. Pairs are searched on a 2.5 A grid, each atom
// against later atoms of its cell and the 13 forward neighbour cells, and
// emitted as (min, max) in that visiting order.
// Preconditions: positions.size() >= 3n, elements.size() >= n.
std::vector<BondPair> infer_bonds(std::span<const float> positions, std::span<const uint8_t> elements,
                                  size_t n_atoms, const PairSet& exclude);

// The same search, its pairs appended to `out` (no second list when the file's
// own bonds come first).
void infer_bonds_append(std::vector<BondPair>& out, std::span<const float> positions,
                        std::span<const uint8_t> elements, size_t n_atoms, const PairSet& exclude);

// The same search with van-der-Waals radii (0.16 < d2 <= (0.6 * (rvdw_i +
// rvdw_j))^2), a 2.0 A grid and no exclusion set.
std::vector<BondPair> infer_bonds_vdw(std::span<const float> positions, std::span<const uint8_t> elements,
                                      size_t n_atoms);

// "structure" when files with this name carry their own bonds, else "distance".
std::string_view default_bond_source(std::string_view filename);

namespace detail {
// The searches with an explicit ceiling on the dense grid's cell count; above
// it the occupied cells are looked up in a map instead (same pairs, same
// order). window_bytes bounds the working set of one window of grid slabs
// (0: a fraction of the whole). Exposed so tests can force every path.
std::vector<BondPair> infer_bonds_with_limit(std::span<const float> positions,
                                             std::span<const uint8_t> elements, size_t n_atoms,
                                             const PairSet& exclude, bool vdw, uint64_t max_dense_cells,
                                             uint64_t window_bytes = 0);
void append_with_limit(std::vector<BondPair>& out, std::span<const float> positions,
                       std::span<const uint8_t> elements, size_t n_atoms, const PairSet& exclude, bool vdw,
                       uint64_t max_dense_cells, uint64_t window_bytes = 0);
uint64_t default_dense_limit(size_t n_atoms);
}  // namespace detail

}  // namespace zerith::bonds
