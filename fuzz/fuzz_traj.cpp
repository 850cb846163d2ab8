#include "harness.hpp"
ZERITH_FUZZ_DATA(zerith::traj::parse)
