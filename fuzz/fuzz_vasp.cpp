#include "harness.hpp"
ZERITH_FUZZ_TEXT(zerith::vasp::parse)
