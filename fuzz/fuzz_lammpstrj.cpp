// Both dump readers on the same bytes: they share the frame grammar, so a
// text one accepts the other must accept too (unless it ends in a bare
// TIMESTEP line, which only the structure reader refuses).
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = zerith::fuzz::as_text(data, size);
    auto frames = zerith::lammpstrj::parse(text);
    auto structure = zerith::lammpstrj::parse_structure(text);
    zerith::fuzz::check(frames);
    zerith::fuzz::check(structure);
    if (structure && !frames) zerith::fuzz::broken("structure read a dump the frame reader refused");
    if (frames && structure) {
        const size_t extra = frames->n_frames - 1;
        const size_t got = structure->hetero    ? structure->hetero->frame_atom_offsets.size() - 1
                           : structure->n_atoms ? structure->frame_positions.size() / (3 * structure->n_atoms)
                                                : extra;
        if (got != extra) zerith::fuzz::broken("frame counts of the two readers differ");
        if (frames->n_atoms != structure->n_atoms) zerith::fuzz::broken("frame 0 atom counts differ");
    }
    return 0;
}
