// The record every trajectory reader returns: all frames in one flat array,
// plus a side record when the cell (or, for LAMMPS dumps, the atom set) varies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "structure.hpp"

namespace zerith {

struct TrajHetero {
    std::vector<uint32_t> frame_atom_offsets;  // n_frames + 1 entries, empty when the count is fixed
    std::vector<uint8_t> frame_elements;       // per-atom type ids of every frame, or empty
    std::vector<float> frame_cells;            // 9 per frame (frame 0 included), or empty
    uint32_t max_atoms = 0;
    bool varies_atoms = false;
    bool varies_cell = false;
    bool varies_topology = false;
};

struct TrajectoryData {
    size_t n_atoms = 0;
    size_t n_frames = 0;
    std::vector<float> frame_positions;  // all frames, x, y, z per atom, angstrom
    std::optional<Cell> box_matrix;      // frame 0's cell
    std::optional<TrajHetero> hetero;
    float timestep_ps = 0.0f;
    std::vector<float> frame_times_ps;  // one per frame, ps; empty when the file gives no times
};

// Reserves room for n floats of frame coordinates. Large reservations are
// backed by huge pages where the system offers them on request: filling a
// fresh buffer of hundreds of megabytes otherwise spends most of its time in
// page faults, one per 4 KiB.
void reserve_positions(std::vector<float>& positions, size_t n);

// The side record for a trajectory whose atom set is fixed: nothing when the
// cell never varies, otherwise the per-frame cells. Takes the cells (9 floats
// per frame, concatenated) and releases them either way.
std::optional<TrajHetero> build_cell_hetero(bool varies, std::vector<float> cells, uint32_t n_atoms);

// Detects a varying cell the way every fixed-atom trajectory reader does:
// frame 0's cell is remembered, later frames are compared with it entry by
// entry with exact equality (NaN never compares equal). At the first frame that
// differs the per-frame list is back-filled with copies of frame 0's cell, and
// from then on every frame's cell is appended.
class CellVariation {
public:
    void add(const Cell& cell);
    // A frame that carries no cell of its own (a DCD frame without a unit-cell
    // record, a NetCDF frame whose cell lies past the end of the file). It shows
    // frame 0's cell and never starts a variation. As frame 0 it means "no
    // cell": any later frame that has one then starts a variation, and frames
    // without one are listed with nine zeros.
    void add_missing();
    bool varies() const { return varies_; }
    size_t frames() const { return frames_; }
    // Hands the result to build_cell_hetero.
    std::optional<TrajHetero> finish(uint32_t n_atoms) &&;

private:
    void start_varying(const Cell& cell);

    Cell first_{};
    bool first_missing_ = false;
    size_t frames_ = 0;
    bool varies_ = false;
    std::vector<float> cells_;
};

}  // namespace zerith
