#include "trajectory.hpp"

#include <cstdint>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zerith {

void reserve_positions(std::vector<float>& positions, size_t n) {
    positions.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;  // 2 MiB
    const size_t bytes = positions.capacity() * sizeof(float);
    if (bytes < 4 * kHuge) return;
    // Only whole huge pages inside the fresh buffer; advice, so a refusal is harmless.
    const auto begin = reinterpret_cast<uintptr_t>(positions.data());
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

std::optional<TrajHetero> build_cell_hetero(bool varies, std::vector<float> cells, uint32_t n_atoms) {
    if (!varies) return std::nullopt;
    TrajHetero h;
    h.frame_cells = std::move(cells);
    h.max_atoms = n_atoms;
    h.varies_cell = true;
    return h;
}

void CellVariation::start_varying(const Cell& cell) {
    varies_ = true;
    cells_.reserve(9 * (frames_ + 1));
    for (size_t f = 0; f < frames_; ++f) cells_.insert(cells_.end(), first_.begin(), first_.end());
    cells_.insert(cells_.end(), cell.begin(), cell.end());
}

void CellVariation::add(const Cell& cell) {
    if (frames_ == 0) {
        first_ = cell;
    } else if (varies_) {
        cells_.insert(cells_.end(), cell.begin(), cell.end());
    } else if (first_missing_ || !same_cell(cell, first_)) {
        start_varying(cell);
    }
    ++frames_;
}

void CellVariation::add_missing() {
    if (frames_ == 0) {
        first_ = Cell{};
        first_missing_ = true;
    } else if (varies_) {
        cells_.insert(cells_.end(), first_.begin(), first_.end());
    }
    ++frames_;
}

std::optional<TrajHetero> CellVariation::finish(uint32_t n_atoms) && {
    return build_cell_hetero(varies_, std::move(cells_), n_atoms);
}

}  // namespace zerith
