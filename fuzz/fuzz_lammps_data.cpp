#include "harness.hpp"
ZERITH_FUZZ_TEXT(zerith::lammps_data::parse)
