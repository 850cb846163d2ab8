// The two unit-cell helpers of the DCD reader, shared with the AMBER NetCDF
// reader (both formats store cells as three lengths and three angles).
#pragma once

#include <array>

#include "structure.hpp"

namespace zerith::dcd {

// The three stored angle values of a DCD unit-cell record in, three angles in
// degrees out. Writers store either degrees or cosines: values that all lie in
// [-1, 1] are cosines (an exact 0 becomes exactly 90), otherwise degrees.
std::array<float, 3> dcd_cell_angles(double alpha, double beta, double gamma);

// Cell matrix from lengths (angstrom) and angles (degrees). Angles all within
// 0.001 of 90 give an exactly diagonal cell; anything else goes through
// cell_params_to_matrix.
Cell cell_matrix(float a, float b, float c, float alpha, float beta, float gamma);

}  // namespace zerith::dcd
