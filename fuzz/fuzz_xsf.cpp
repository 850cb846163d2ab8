#include "harness.hpp"
ZERITH_FUZZ_TEXT(zerith::xsf::parse)
