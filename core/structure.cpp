#include "structure.hpp"

#include <cmath>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zerith {

Cell cell_params_to_matrix(float a, float b, float c, float alpha, float beta, float gamma) {
    constexpr float kDegToRad = 0.017453292f;
    const float ar = alpha * kDegToRad;
    const float br = beta * kDegToRad;
    const float gr = gamma * kDegToRad;
    const float ca = std::cos(ar);
    const float cb = std::cos(br);
    const float sg = std::sin(gr);
    const float cg = std::cos(gr);
    const float cx = c * cb;
    const float cy = c * (ca - cb * cg) / sg;
    float radicand = c * c - cx * cx - cy * cy;
    // Impossible angle sets (and NaN) flatten the cell instead of failing.
    if (!(radicand >= 0.0f)) radicand = 0.0f;
    const float cz = std::sqrt(radicand);
    return Cell{a, 0.0f, 0.0f, b * cg, b * sg, 0.0f, cx, cy, cz};
}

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

}  // namespace zerith
