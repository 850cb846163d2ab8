// The Python result classes and the conversions of core records into them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "spectrum.hpp"
#include "structure.hpp"
#include "trajectory.hpp"

namespace zerith::py_bind {

namespace py = pybind11;

// Registers PyStructure, PyTrajectoryData, PySpectrum and Frame with the
// module, under their names and the short aliases Structure, Trajectory and
// Spectrum; only the module functions create them. The test-only extension
// registers its own module-local copies.
void register_result_classes(py::module_& m, bool module_local = false);

// One frame of a result: read-only views into the result's arrays where the
// layout allows, so a frame keeps those arrays alive.
struct PyFrame {
    py::array positions, elements, box_matrix, bonds;
    py::object time_ps = py::none();
};

// The index of frame i of n (negative from the end); IndexError outside.
size_t frame_index(py::ssize_t i, size_t n);

// A read-only C-ordered view of `shape` into the 1-D or N-D contiguous array
// `base`, from its element `first`; ValueError when `base` is not of dtype T or
// too short for the view (a result rebuilt from a damaged pickle).
template <class T>
py::array frame_view(const py::array& base, size_t first, std::vector<py::ssize_t> shape);

// A read-only array of zeros.
template <class T>
py::array frame_zeros(std::vector<py::ssize_t> shape);

// The iterator over a result's frames: frame(0), frame(1), ... on demand.
py::object iterate_frames(const py::object& result, size_t n_frames);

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
