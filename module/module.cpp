// The zerith_parser extension: one function per format, registered in a fixed
// order. Each function binds its arguments (TypeError on a wrong kind), calls
// one core reader with the interpreter lock released, raises the reader's
// message as ValueError, and converts the record into a result object.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "args.hpp"
#include "arrays.hpp"
#include "bonds.hpp"
#include "readers.hpp"
#include "results.hpp"
#include "text.hpp"

namespace py = pybind11;

namespace zerith::py_bind {

namespace {

// Runs core work without the interpreter lock: the core touches no Python
// object, and the caller's str / bytes stays referenced for the whole call.
template <class F>
auto released(F&& f) {
    py::gil_scoped_release release;
    return f();
}

template <class T>
T take(Result<T>&& r) {
    if (!r) throw py::value_error(std::move(r.error()));
    return std::move(*r);
}

using TextStructureReader = Result<ParsedStructure> (*)(std::string_view);
using DataStructureReader = Result<ParsedStructure> (*)(std::span<const uint8_t>);
using TextTrajectoryReader = Result<TrajectoryData> (*)(std::string_view);
using DataTrajectoryReader = Result<TrajectoryData> (*)(std::span<const uint8_t>);

std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

[[maybe_unused]] void def_text_structure(py::module_& m, const char* name, const char* doc,
                                         TextStructureReader reader) {
    m.def(
        name,
        [name, reader](const py::args& args, const py::kwargs& kwargs) {
            auto v = bind_args(name, {{"text"}}, args, kwargs);
            const std::string_view text = text_arg(name, "text", v[0]);
            return from_parsed(take(released([&] { return reader(text); })));
        },
        doc);
}

[[maybe_unused]] void def_data_structure(py::module_& m, const char* name, const char* doc,
                                         DataStructureReader reader) {
    m.def(
        name,
        [name, reader](const py::args& args, const py::kwargs& kwargs) {
            auto v = bind_args(name, {{"data"}}, args, kwargs);
            const auto data = as_bytes(data_arg(name, "data", v[0]));
            return from_parsed(take(released([&] { return reader(data); })));
        },
        doc);
}

[[maybe_unused]] void def_text_trajectory(py::module_& m, const char* name, const char* doc,
                                          TextTrajectoryReader reader) {
    m.def(
        name,
        [name, reader](const py::args& args, const py::kwargs& kwargs) {
            auto v = bind_args(name, {{"text"}}, args, kwargs);
            const std::string_view text = text_arg(name, "text", v[0]);
            return from_trajectory(take(released([&] { return reader(text); })));
        },
        doc);
}

[[maybe_unused]] void def_data_trajectory(py::module_& m, const char* name, const char* doc,
                                          DataTrajectoryReader reader) {
    m.def(
        name,
        [name, reader](const py::args& args, const py::kwargs& kwargs) {
            auto v = bind_args(name, {{"data"}}, args, kwargs);
            const auto data = as_bytes(data_arg(name, "data", v[0]));
            return from_trajectory(take(released([&] { return reader(data); })));
        },
        doc);
}

py::object default_bond_source(const py::args& args, const py::kwargs& kwargs) {
    auto v = bind_args("default_bond_source", {{"filename"}}, args, kwargs);
    const std::string_view name = text_arg("default_bond_source", "filename", v[0]);
    return py::str(std::string(bonds::default_bond_source(name)));
}

py::object infer_bonds_vdw(const py::args& args, const py::kwargs& kwargs) {
    constexpr const char* fn = "infer_bonds_vdw";
    auto v = bind_args(fn, {{"elements"}, {"positions"}}, args, kwargs);
    py::array elements = require_array(v[0], fn, "elements", py::dtype::of<uint8_t>(), 1);
    py::array positions = require_array(v[1], fn, "positions", py::dtype::of<float>(), 2);
    const size_t n = static_cast<size_t>(elements.shape(0));
    if (static_cast<size_t>(positions.shape(0)) != n || positions.shape(1) != 3) {
        throw py::value_error(text::format("positions shape [{}, {}] does not match (n_atoms={}, 3)",
                                           positions.shape(0), positions.shape(1), n));
    }
    const std::span<const uint8_t> el(static_cast<const uint8_t*>(elements.data()), n);
    const std::span<const float> pos(static_cast<const float*>(positions.data()), 3 * n);
    return adopt_bonds(released([&] { return bonds::infer_bonds_vdw(pos, el, n); }));
}

}  // namespace

}  // namespace zerith::py_bind

PYBIND11_MODULE(zerith_parser, m) {
    using namespace zerith;
    using namespace zerith::py_bind;
    py::options options;
    options.disable_function_signatures();
    register_result_classes(m);

    // The function table, in its fixed order. A reader's line is enabled when
    // the reader lands.
    // def_text_structure(m, "parse_pdb", "parse_pdb(text)\n--\n\nParse a PDB file text and return structured data.", pdb::parse);

    // def_text_structure(m, "parse_gro", "parse_gro(text)\n--\n\nParse a GRO file text and return structured data.", gro::parse);

    // def_text_structure(m, "parse_xyz", "parse_xyz(text)\n--\n\nParse an XYZ file text and return structured data.", xyz::parse);

    // def_text_structure(m, "parse_mol", "parse_mol(text)\n--\n\nParse an MDL Molfile (V2000) text and return structured data.", mol::parse);

    // def_text_structure(m, "parse_mol2", "parse_mol2(text)\n--\n\nParse a Tripos MOL2 file text and return structured data.", mol2::parse);

    def_text_structure(m, "parse_cif", "parse_cif(text)\n--\n\nParse a CIF file text and return structured data.\n\nAuto-detects mmCIF (PDBx/macromolecular) vs small-molecule CIF.", cif::parse);

    def_text_structure(m, "parse_mmcif", "parse_mmcif(text)\n--\n\nParse an mmCIF (PDBx) file text and return structured data.", mmcif::parse);

    // def_data_trajectory(m, "parse_xtc", "parse_xtc(data)\n--\n\nParse an XTC trajectory binary and return frame data.", xtc::parse);

    // def_data_trajectory(m, "parse_dcd", "parse_dcd(data)\n--\n\nParse a DCD trajectory binary (CHARMM/NAMD/X-PLOR) and return frame data.", dcd::parse);

    // def_data_trajectory(m, "parse_netcdf", "parse_netcdf(data)\n--\n\nParse an AMBER NetCDF trajectory binary and return frame data.", netcdf::parse);

    m.def("default_bond_source", &py_bind::default_bond_source,
          "default_bond_source(filename)\n--\n\n"
          "The default AddBond source for a structure filename: `\"structure\"` for\nformats that embed bonds, "
          "`\"distance\"` (VDW inference) otherwise.\nShared with the webapp so every host opens the same file "
          "with the same\nbonds (see `zerith_core::bonds::default_bond_source`).");
    m.def("infer_bonds_vdw", &py_bind::infer_bonds_vdw,
          "infer_bonds_vdw(elements, positions)\n--\n\n"
          "Infer bonds from interatomic distances using VDW radii.\n\nReturns an (n_bonds, 2) uint32 array of "
          "atom index pairs.  Mirrors the\nper-frame inference the frontend performs when `bondSource == "
          "\"distance\"`.");

    // write_structure: registered here by the structure writer.
}
