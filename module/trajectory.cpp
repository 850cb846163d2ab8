// PyTrajectoryData: the trajectory result class, and the conversion of a
// TrajectoryData into it (lists moved into NumPy arrays, nothing copied).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrays.hpp"
#include "result_docs.hpp"
#include "results.hpp"
#include "text.hpp"

namespace zerith::py_bind {

namespace docs = zerith::result_docs;

// Named (not anonymous) so that a second extension sharing these classes
// finds the same registered type.
struct PyTrajectoryData {
    size_t n_atoms = 0;
    size_t n_frames = 0;
    float timestep_ps = 0.0f;
    py::array box_matrix, frame_positions;
    bool heterogeneous = false, varies_atoms = false, varies_cell = false, varies_topology = false;
    size_t max_atoms = 0;
    py::array frame_positions_flat, frame_atom_offsets, frame_elements, frame_cells;
    py::array frame_times_ps;  // (n_frames,) float32, or empty when the file gives no times
};

namespace {

using T = PyTrajectoryData;

// Pickle state: every attribute, arrays as they are, the frame times last.
const auto getstate = [](const T& t) {
    return py::make_tuple(t.n_atoms, t.n_frames, t.timestep_ps, t.box_matrix, t.frame_positions, t.heterogeneous,
                          t.varies_atoms, t.varies_cell, t.varies_topology, t.max_atoms, t.frame_positions_flat,
                          t.frame_atom_offsets, t.frame_elements, t.frame_cells, t.frame_times_ps);
};

// Also takes the states written before results kept their frame times (14
// entries): those results have no times.
const auto setstate = [](const py::tuple& s) {
    if (s.size() != 14 && s.size() != 15) throw std::runtime_error("PyTrajectoryData: bad pickle state");
    T t;
    t.n_atoms = s[0].cast<size_t>();
    t.n_frames = s[1].cast<size_t>();
    t.timestep_ps = s[2].cast<float>();
    t.box_matrix = s[3].cast<py::array>();
    t.frame_positions = s[4].cast<py::array>();
    t.heterogeneous = s[5].cast<bool>();
    t.varies_atoms = s[6].cast<bool>();
    t.varies_cell = s[7].cast<bool>();
    t.varies_topology = s[8].cast<bool>();
    t.max_atoms = s[9].cast<size_t>();
    t.frame_positions_flat = s[10].cast<py::array>();
    t.frame_atom_offsets = s[11].cast<py::array>();
    t.frame_elements = s[12].cast<py::array>();
    t.frame_cells = s[13].cast<py::array>();
    t.frame_times_ps = s.size() > 14 ? s[14].cast<py::array>() : empty_array<float>({0});
    return t;
};

// The atom range of frame i in the positions: entries i and i + 1 of
// `frame_atom_offsets` when the atom count varies, else i * n_atoms on.
std::pair<size_t, size_t> atom_range(const T& t, size_t i) {
    const py::array& offsets = t.frame_atom_offsets;
    if (offsets.size() == 0) return {i * t.n_atoms, t.n_atoms};
    if (static_cast<size_t>(offsets.size()) <= i + 1)
        throw py::value_error("the result's frame arrays do not hold this frame");
    const auto* off = static_cast<const uint32_t*>(frame_view<uint32_t>(offsets, 0, {offsets.size()}).data());
    return {off[i], off[i + 1] < off[i] ? 0 : off[i + 1] - off[i]};
}

// Frame i: row i of `frame_positions`, or its atom range of
// `frame_positions_flat` when heterogeneous, with its own cell and type ids
// where the side tables carry them.
PyFrame trajectory_frame(const T& t, size_t i) {
    PyFrame f;
    if (t.frame_times_ps.size() > 0) {
        const py::array time = frame_view<float>(t.frame_times_ps, i, {1});
        f.time_ps = py::float_(static_cast<double>(*static_cast<const float*>(time.data())));
    }
    f.box_matrix = frame_view<float>(t.box_matrix, 0, {3, 3});
    f.bonds = frame_zeros<uint32_t>({0, 2});
    if (!t.heterogeneous) {
        const auto n = static_cast<py::ssize_t>(t.n_atoms);
        f.positions = frame_view<float>(t.frame_positions, 3 * t.n_atoms * i, {n, 3});
        f.elements = frame_zeros<uint8_t>({n});
        return f;
    }
    const auto [first, count] = atom_range(t, i);
    const auto n = static_cast<py::ssize_t>(count);
    f.positions = frame_view<float>(t.frame_positions_flat, 3 * first, {n, 3});
    // A dump's per-frame type ids (frame_elements) are not atomic numbers:
    // trajectory atoms stay unknown, whether the types vary or not.
    f.elements = frame_zeros<uint8_t>({n});
    if (t.frame_cells.size() > 0) f.box_matrix = frame_view<float>(t.frame_cells, 9 * i, {3, 3});
    return f;
}

// Every frame's positions as one read-only (n_frames, n_atoms, 3) view, when
// every frame has the same atom count.
py::array trajectory_all_positions(const T& t) {
    const auto frames = static_cast<py::ssize_t>(t.n_frames);
    if (!t.heterogeneous) {
        return frame_view<float>(t.frame_positions, 0, {frames, py::ssize_t(t.n_atoms), 3});
    }
    if (t.frame_atom_offsets.size() == 0) {
        return frame_view<float>(t.frame_positions_flat, 0, {frames, py::ssize_t(t.n_atoms), 3});
    }
    const py::array& offsets = t.frame_atom_offsets;
    if (static_cast<size_t>(offsets.size()) <= t.n_frames)
        throw py::value_error("the result's frame arrays do not hold this frame");
    const auto* off = static_cast<const uint32_t*>(frame_view<uint32_t>(offsets, 0, {offsets.size()}).data());
    size_t least = 0, most = 0;
    for (size_t i = 0; i < t.n_frames; ++i) {
        const size_t c = off[i + 1] < off[i] ? 0 : off[i + 1] - off[i];
        least = i == 0 ? c : std::min(least, c);
        most = std::max(most, c);
    }
    if (least != most) {
        throw py::value_error(text::format(
            "all_positions: the atom count varies between frames ({} to {} atoms); read each frame with frame(i)",
            least, most));
    }
    return frame_view<float>(t.frame_positions_flat, 3 * size_t(off[0]), {frames, py::ssize_t(most), 3});
}

}  // namespace

void register_trajectory_class(py::module_& m, bool module_local) {
    using T = PyTrajectoryData;
    py::class_<T>(m, "PyTrajectoryData", py::module_local(module_local), docs::doc("PyTrajectoryData"))
        .def_property_readonly(
            "n_atoms", [](const T& t) { return t.n_atoms; }, docs::doc("PyTrajectoryData", "n_atoms"))
        .def_property_readonly(
            "n_frames", [](const T& t) { return t.n_frames; }, docs::doc("PyTrajectoryData", "n_frames"))
        .def_property_readonly(
            "timestep_ps", [](const T& t) { return static_cast<double>(t.timestep_ps); },
            docs::doc("PyTrajectoryData", "timestep_ps"))
        .def_property_readonly(
            "box_matrix", [](const T& t) { return t.box_matrix; }, docs::doc("PyTrajectoryData", "box_matrix"))
        .def_property_readonly(
            "frame_positions", [](const T& t) { return t.frame_positions; },
            docs::doc("PyTrajectoryData", "frame_positions"))
        .def_property_readonly(
            "heterogeneous", [](const T& t) { return t.heterogeneous; }, docs::doc("PyTrajectoryData", "heterogeneous"))
        .def_property_readonly(
            "varies_atoms", [](const T& t) { return t.varies_atoms; }, docs::doc("PyTrajectoryData", "varies_atoms"))
        .def_property_readonly(
            "varies_cell", [](const T& t) { return t.varies_cell; }, docs::doc("PyTrajectoryData", "varies_cell"))
        .def_property_readonly(
            "varies_topology", [](const T& t) { return t.varies_topology; },
            docs::doc("PyTrajectoryData", "varies_topology"))
        .def_property_readonly(
            "max_atoms", [](const T& t) { return t.max_atoms; }, docs::doc("PyTrajectoryData", "max_atoms"))
        .def_property_readonly(
            "frame_positions_flat", [](const T& t) { return t.frame_positions_flat; },
            docs::doc("PyTrajectoryData", "frame_positions_flat"))
        .def_property_readonly(
            "frame_atom_offsets", [](const T& t) { return t.frame_atom_offsets; },
            docs::doc("PyTrajectoryData", "frame_atom_offsets"))
        .def_property_readonly(
            "frame_elements", [](const T& t) { return t.frame_elements; },
            docs::doc("PyTrajectoryData", "frame_elements"))
        .def_property_readonly(
            "frame_cells", [](const T& t) { return t.frame_cells; }, docs::doc("PyTrajectoryData", "frame_cells"))
        .def("__repr__",
             [](const T& t) {
                 const float* m = static_cast<const float*>(t.box_matrix.data());
                 bool cell = false;
                 for (int i = 0; i < 9; ++i) cell = cell || m[i] != 0.0f;
                 return text::format("<PyTrajectoryData {} frame{} of {} atom{}{}, timestep {} ps, {}>", t.n_frames,
                                     text::plural(t.n_frames), t.heterogeneous ? t.max_atoms : t.n_atoms,
                                     text::plural(t.heterogeneous ? t.max_atoms : t.n_atoms),
                                     t.heterogeneous ? (t.varies_atoms ? " at most" : "") : "", t.timestep_ps,
                                     t.varies_cell ? "changing cell"
                                     : cell        ? "fixed cell"
                                                   : "no cell");
             })
        .def(
            "__len__", [](const T& t) { return t.n_frames; }, docs::doc("PyTrajectoryData", "__len__"))
        .def(
            "frame", [](const T& t, py::ssize_t i) { return trajectory_frame(t, frame_index(i, t.n_frames)); },
            py::arg("i"), docs::doc("PyTrajectoryData", "frame"))
        .def(
            "__iter__", [](const py::object& self) { return iterate_frames(self, self.cast<const T&>().n_frames); },
            docs::doc("PyTrajectoryData", "__iter__"))
        .def("all_positions", &trajectory_all_positions, docs::doc("PyTrajectoryData", "all_positions"))
        .def("__reduce__", [](const T& x) {
            // Rebuilt by a module function from a plain tuple of the
            // attributes.
            return py::make_tuple(py::module_::import("zerith_parser").attr("_restore_trajectory"),
                                  py::make_tuple(getstate(x)));
        });
    m.def("_restore_trajectory", [](const py::tuple& state) { return setstate(state); });
}

py::object from_trajectory(TrajectoryData&& in) {
    TrajectoryData t = std::move(in);  // consumed: freed on every path out
    PyTrajectoryData out;
    std::vector<float> cell(9, 0.0f);
    if (t.box_matrix) cell.assign(t.box_matrix->begin(), t.box_matrix->end());
    out.box_matrix = adopt<float>(std::move(cell), {3, 3});

    if (!t.hetero) {
        const size_t expected = t.n_frames * t.n_atoms * 3;
        if (t.frame_positions.size() != expected) {
            throw py::value_error(
                text::format("frame_positions has length {}, but expected {} (n_frames * n_atoms * 3)",
                             t.frame_positions.size(), expected));
        }
        out.frame_positions =
            adopt<float>(std::move(t.frame_positions), {py::ssize_t(t.n_frames), py::ssize_t(t.n_atoms * 3)});
        out.frame_positions_flat = empty_array<float>({0});
        out.frame_atom_offsets = empty_array<uint32_t>({0});
        out.frame_elements = empty_array<uint8_t>({0});
        out.frame_cells = empty_array<float>({0});
        out.max_atoms = t.n_atoms;
    } else {
        TrajHetero& h = *t.hetero;
        out.frame_positions = empty_array<float>({0, 0});
        out.frame_positions_flat = adopt_1d(std::move(t.frame_positions));
        out.frame_atom_offsets = adopt_1d(std::move(h.frame_atom_offsets));
        out.frame_elements = adopt_1d(std::move(h.frame_elements));
        out.frame_cells = adopt_1d(std::move(h.frame_cells));
        out.max_atoms = h.max_atoms;
        out.heterogeneous = true;
        out.varies_atoms = h.varies_atoms;
        out.varies_cell = h.varies_cell;
        out.varies_topology = h.varies_topology;
    }
    out.n_atoms = t.n_atoms;
    out.n_frames = t.n_frames;
    out.timestep_ps = t.timestep_ps;
    if (!t.frame_times_ps.empty() && t.frame_times_ps.size() != t.n_frames) {
        throw py::value_error(text::format("frame_times_ps has length {}, but expected {} (n_frames)",
                                           t.frame_times_ps.size(), t.n_frames));
    }
    out.frame_times_ps = adopt_1d(std::move(t.frame_times_ps));
    return py::cast(std::move(out));
}

}  // namespace zerith::py_bind
