// The Python result classes and the conversions of core records into them.
#pragma once

#include <pybind11/pybind11.h>

#include "spectrum.hpp"
#include "structure.hpp"
#include "trajectory.hpp"

namespace zerith::py_bind {

namespace py = pybind11;

// Registers PyStructure, PyTrajectoryData and PySpectrum with the module (they are kept out
// of its namespace: only the module functions create them). The test-only
// extension registers its own module-local copies.
void register_result_classes(py::module_& m, bool module_local = false);

// Consumes the record. Raises ValueError with the conversion's message when the
// record's lists do not fit their shapes.
py::object from_parsed(ParsedStructure&& s);
py::object from_trajectory(TrajectoryData&& t);
py::object from_spectrum(Spectrum&& s);

// The format table as a list of dicts, one per module function in
// registration order: name, args, result, module, entry, params, suffixes,
// bond_suffixes, names, writes (None when no writer writes it), doc.
py::list format_table();

// _format_of_name(name): the module function reading a file of this name
// (formats::match_name), or None.
py::object format_of_name(const py::args& args, const py::kwargs& kwargs);

}  // namespace zerith::py_bind
