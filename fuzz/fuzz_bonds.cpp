// Differential target for the bond search: the grid searched in windows of
// any size, in one piece, and with every fallback for atoms spread over a huge
// range must give the same pairs in the same order, each a valid (min, max)
// pair.
//
// Input: one flag byte (bit 0: van-der-Waals radii, bit 1: raw float
// coordinates, bit 2: exclude some pairs), two bytes of window size, then one
// record per atom: three signed bytes in quarter angstroms and an element
// byte, or three raw floats and an element byte.
#include <cstring>
#include <vector>

#include "bonds.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerith;
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const uint64_t window = (uint64_t(data[1]) | uint64_t(data[2]) << 8) * 16;
    const bool vdw = flags & 1, raw = flags & 2, exclude_some = flags & 4;
    data += 3;
    size -= 3;
    const size_t record = raw ? 13 : 4;
    const size_t n = size / record;
    std::vector<float> pos(3 * n);
    std::vector<uint8_t> el(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = data + i * record;
        for (int k = 0; k < 3; ++k) {
            if (raw) {
                std::memcpy(&pos[3 * i + size_t(k)], r + 4 * k, 4);
            } else {
                pos[3 * i + size_t(k)] = static_cast<float>(static_cast<int8_t>(r[k])) * 0.25f;
            }
        }
        el[i] = r[record - 1];
    }
    PairSet exclude;
    if (exclude_some)
        for (uint32_t i = 0; i + 1 < n; i += 2) exclude.insert({i, i + 1});

    const auto whole = bonds::detail::infer_bonds_tuned(pos, el, n, exclude, vdw, false, 0);
    const auto windows = bonds::detail::infer_bonds_tuned(pos, el, n, exclude, vdw, false, window + 1);
    const auto wide = bonds::detail::infer_bonds_tuned(pos, el, n, exclude, vdw, true, window + 1);
    if (whole != windows) fuzz::broken("windowed search differs");
    if (whole != wide) fuzz::broken("search with every fallback differs");
    for (const auto& b : whole) {
        if (!(b.first < b.second && b.second < n)) fuzz::broken("bond pair");
        if (exclude.contains(b)) fuzz::broken("excluded pair emitted");
    }
    return 0;
}
