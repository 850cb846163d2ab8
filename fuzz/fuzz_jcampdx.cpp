#include "harness.hpp"
ZERITH_FUZZ_TEXT(zerith::jcampdx::parse)
