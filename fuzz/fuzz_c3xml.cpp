#include "harness.hpp"
ZERITH_FUZZ_TEXT(zerith::c3xml::parse)
