// The record every structure reader returns, and the cell-parameter helper.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zerith {

// A bond as two 0-based atom indices. Stored contiguously so a bond list can be
// handed out as an (n, 2) uint32 array without copying.
using BondPair = std::pair<uint32_t, uint32_t>;
static_assert(sizeof(BondPair) == 2 * sizeof(uint32_t));

using Cell = std::array<float, 9>;  // row-major 3x3, rows are the lattice vectors

// Side tables of a multi-frame structure whose extra frames differ from frame 0
// (atom count, elements or cell). All lists cover the extra frames only.
struct HeteroFrames {
    std::vector<uint32_t> frame_atom_offsets;  // prefix sums, n_extra + 1 entries
    std::vector<uint8_t> frame_elements;       // empty when elements do not vary
    std::vector<float> frame_cells;            // 9 per extra frame, empty when constant
    std::vector<uint32_t> frame_bond_offsets;  // prefix sums in pairs, empty when constant
    std::vector<uint32_t> frame_bonds;         // flat a, b, ...; frame-local indices
    uint32_t max_atoms = 0;                    // over all frames, frame 0 included
};

struct ScalarFrame {
    std::vector<float> values;  // one per atom of the frame
};

// A named per-atom channel; a single frame means the values hold for all frames.
struct ScalarChannel {
    std::string name;
    std::vector<ScalarFrame> frames;
};

// The PDB reader's working record for one atom of one model.
struct Atom {
    float x, y, z;
    uint8_t element;
};

struct ParsedStructure {
    size_t n_atoms = 0;
    std::vector<float> positions;  // 3 * n_atoms, angstrom
    std::vector<uint8_t> elements;  // atomic numbers, 0 = unknown
    std::vector<BondPair> bonds;  // file bonds first, inferred bonds after
    std::optional<std::vector<uint8_t>> bond_orders;  // absent: all single
    std::optional<Cell> box_matrix;                 // absent: no cell
    std::optional<std::array<float, 3>> box_origin;  // absent: (0, 0, 0)
    std::vector<float> frame_positions;  // extra frames, concatenated
    std::optional<HeteroFrames> hetero;  // present when extra frames vary
    std::vector<std::string> symmetry_ops;
    std::vector<ScalarChannel> scalar_channels;
    std::vector<std::string> warnings;
};

// Cell matrix from lengths (angstrom) and angles (degrees), in float arithmetic:
// a along x, b in the xy plane, c completing the right-handed set.
Cell cell_params_to_matrix(float a, float b, float c, float alpha, float beta, float gamma);

}  // namespace zerith
