// Structure writer: one structure (frame 0 only) as XYZ / extended XYZ, PDB or
// MDL Molfile V2000 text, built in memory in one pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace zerith::writer {

// Borrowed views of the caller's arrays, laid out as a PyStructure holds them.
struct StructureView {
    std::span<const float> positions;   // x, y, z per atom
    std::span<const uint8_t> elements;  // atomic numbers; n_atoms is its length
    std::span<const uint32_t> bonds;    // a, b, a, b, ... (0-based)
    std::optional<std::span<const uint8_t>> bond_orders;           // one per bond
    std::optional<std::array<float, 9>> box_matrix;                // absent when not given or all zero
    std::optional<std::span<const std::string_view>> atom_labels;  // one per atom, e.g. "ALA12"
    std::optional<std::span<const uint8_t>> chain_ids;             // one per atom

    size_t n_atoms() const { return elements.size(); }
    size_t n_bonds() const { return bonds.size() / 2; }

    // Lengths and bond indices agree; the first disagreement is the message.
    Result<void> validate() const;
};

enum class Format { Xyz, Pdb, Mol };

// "xyz" / "extxyz", "pdb", "mol" / "sdf" in any ASCII letter case; anything
// else fails naming the lower-cased text.
Result<Format> format_from_name(std::string_view name);

// The format's size limit, then its text. The view must have passed validate().
Result<std::string> write_xyz(const StructureView& s);
Result<std::string> write_pdb(const StructureView& s);
Result<std::string> write_mol(const StructureView& s);

// validate(), then the format's writer.
Result<std::string> write(Format format, const StructureView& s);

}  // namespace zerith::writer
