#include "harness.hpp"
ZERITH_FUZZ_TEXT(zerith::psf::parse_bonds)
