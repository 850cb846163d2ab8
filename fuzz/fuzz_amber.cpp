// The topology alone, and topology plus coordinates: the input is cut at its
// first NUL byte into the two texts (no NUL: the whole input is the topology
// and the coordinates are empty).
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all = zerith::fuzz::as_text(data, size);
    const size_t cut = all.find('\0');
    const std::string_view prmtop = all.substr(0, cut);
    const std::string_view inpcrd = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    zerith::fuzz::check(zerith::amber::parse_prmtop(prmtop));
    zerith::fuzz::check(zerith::amber::parse_amber(prmtop, inpcrd));
    return 0;
}
