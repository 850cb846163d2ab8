#include "structure.hpp"

#include <cmath>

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

}  // namespace zerith
