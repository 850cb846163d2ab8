// Every reader entry point of the core library, one line each, in the order of
// the module's function table. A reader takes the whole file content and
// returns a complete record or an error message.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "structure.hpp"
#include "trajectory.hpp"

namespace zerith {

using Bytes = std::span<const uint8_t>;

namespace pdb { Result<ParsedStructure> parse(std::string_view text); }
namespace gro { Result<ParsedStructure> parse(std::string_view text); }
namespace xyz { Result<ParsedStructure> parse(std::string_view text); }
namespace xsf { Result<ParsedStructure> parse(std::string_view text); }
namespace cml { Result<ParsedStructure> parse(std::string_view text); }
namespace vasp { Result<ParsedStructure> parse(std::string_view text); }
namespace molden { Result<ParsedStructure> parse(std::string_view text); }
namespace c3xml { Result<ParsedStructure> parse(std::string_view text); }
namespace odydata { Result<ParsedStructure> parse(std::string_view text); }
namespace magres { Result<ParsedStructure> parse(std::string_view text); }
namespace gamess { Result<ParsedStructure> parse(std::string_view text); }
namespace phonon { Result<ParsedStructure> parse(std::string_view text); }
namespace mol { Result<ParsedStructure> parse(std::string_view text); }
namespace mol2 { Result<ParsedStructure> parse(std::string_view text); }
namespace lammps_data { Result<ParsedStructure> parse(std::string_view text); }
namespace cif { Result<ParsedStructure> parse(std::string_view text); }
namespace mmcif { Result<ParsedStructure> parse(std::string_view text); }
namespace amber {
Result<ParsedStructure> parse_prmtop(std::string_view prmtop);
Result<ParsedStructure> parse_amber(std::string_view prmtop, std::string_view inpcrd);
}  // namespace amber
namespace xtc { Result<TrajectoryData> parse(Bytes data); }
namespace dcd { Result<TrajectoryData> parse(Bytes data); }
namespace traj { Result<ParsedStructure> parse(Bytes data); }
namespace lammpstrj {
Result<TrajectoryData> parse(std::string_view text);
Result<ParsedStructure> parse_structure(std::string_view text);
}  // namespace lammpstrj
namespace netcdf { Result<TrajectoryData> parse(Bytes data); }
namespace psf { std::vector<BondPair> parse_bonds(std::string_view text); }
namespace top { Result<std::vector<BondPair>> parse_bonds_from_path(std::string_view path); }

}  // namespace zerith
