#include "results.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "result_docs.hpp"
#include "text.hpp"

namespace zerith::py_bind {

namespace docs = zerith::result_docs;

void register_structure_class(py::module_& m, bool module_local);
void register_trajectory_class(py::module_& m, bool module_local);
void register_spectrum_class(py::module_& m, bool module_local);

size_t frame_index(py::ssize_t i, size_t n) {
    const auto count = static_cast<py::ssize_t>(n);
    const py::ssize_t k = i < 0 ? i + count : i;
    if (k < 0 || k >= count) {
        throw py::index_error(text::format("frame index {} is out of range for {} frame{}", i, n, text::plural(n)));
    }
    return static_cast<size_t>(k);
}

namespace {

py::array read_only(py::array a) {
    a.attr("setflags")(py::arg("write") = false);
    return a;
}

}  // namespace

template <class T>
py::array frame_view(const py::array& base, size_t first, std::vector<py::ssize_t> shape) {
    size_t count = 1;
    for (py::ssize_t d : shape) count *= static_cast<size_t>(d);
    const bool fits = base.dtype().equal(py::dtype::of<T>()) && (base.flags() & py::array::c_style) &&
                      first <= static_cast<size_t>(base.size()) && count <= static_cast<size_t>(base.size()) - first;
    if (!fits) throw py::value_error("the result's frame arrays do not hold this frame");
    const T* data = static_cast<const T*>(base.data()) + (count == 0 ? 0 : first);
    return read_only(py::array_t<T>(std::move(shape), data, base));
}

template <class T>
py::array frame_zeros(std::vector<py::ssize_t> shape) {
    py::array_t<T> out(std::move(shape));
    if (out.size() > 0) std::fill_n(out.mutable_data(), out.size(), T(0));
    return read_only(std::move(out));
}

template py::array frame_view<float>(const py::array&, size_t, std::vector<py::ssize_t>);
template py::array frame_view<uint8_t>(const py::array&, size_t, std::vector<py::ssize_t>);
template py::array frame_view<uint32_t>(const py::array&, size_t, std::vector<py::ssize_t>);
template py::array frame_zeros<float>(std::vector<py::ssize_t>);
template py::array frame_zeros<uint8_t>(std::vector<py::ssize_t>);
template py::array frame_zeros<uint32_t>(std::vector<py::ssize_t>);

py::object iterate_frames(const py::object& result, size_t n_frames) {
    const py::module_ builtins = py::module_::import("builtins");
    return builtins.attr("iter")(builtins.attr("map")(result.attr("frame"), builtins.attr("range")(n_frames)));
}

namespace {

using F = PyFrame;

py::tuple frame_state(const F& f) { return py::make_tuple(f.positions, f.elements, f.box_matrix, f.bonds, f.time_ps); }

F frame_from_state(const py::tuple& t) {
    if (t.size() != 5) throw std::runtime_error("Frame: bad pickle state");
    F f;
    f.positions = read_only(t[0].cast<py::array>());
    f.elements = read_only(t[1].cast<py::array>());
    f.box_matrix = read_only(t[2].cast<py::array>());
    f.bonds = read_only(t[3].cast<py::array>());
    f.time_ps = t[4].is_none() ? py::none() : py::object(py::float_(t[4].cast<double>()));
    return f;
}

void register_frame_class(py::module_& m, bool module_local) {
    py::class_<F>(m, "Frame", py::module_local(module_local), docs::doc("Frame"))
        .def_property_readonly(
            "positions", [](const F& f) { return f.positions; }, docs::doc("Frame", "positions"))
        .def_property_readonly(
            "elements", [](const F& f) { return f.elements; }, docs::doc("Frame", "elements"))
        .def_property_readonly(
            "box_matrix", [](const F& f) { return f.box_matrix; }, docs::doc("Frame", "box_matrix"))
        .def_property_readonly(
            "bonds", [](const F& f) { return f.bonds; }, docs::doc("Frame", "bonds"))
        .def_property_readonly(
            "time_ps", [](const F& f) { return f.time_ps; }, docs::doc("Frame", "time_ps"))
        .def("__repr__",
             [](const F& f) {
                 const auto n = static_cast<size_t>(f.positions.ndim() > 0 ? f.positions.shape(0) : 0);
                 const auto m = static_cast<size_t>(f.bonds.ndim() > 0 ? f.bonds.shape(0) : 0);
                 const bool cell = f.box_matrix.attr("any")().cast<bool>();
                 std::string out = text::format("<Frame {} atom{}, {} bond{}, {}", n, text::plural(n), m,
                                                text::plural(m), cell ? "cell" : "no cell");
                 if (!f.time_ps.is_none()) out += text::format(", {} ps", f.time_ps.cast<double>());
                 return out + ">";
             })
        .def("__reduce__", [](const F& f) {
            return py::make_tuple(py::module_::import("zerith_parser").attr("_restore_frame"),
                                  py::make_tuple(frame_state(f)));
        });
    m.def("_restore_frame", [](const py::tuple& state) { return frame_from_state(state); });
}

}  // namespace

void register_result_classes(py::module_& m, bool module_local) {
    register_frame_class(m, module_local);
    register_structure_class(m, module_local);
    register_trajectory_class(m, module_local);
    register_spectrum_class(m, module_local);
    // The classes stay in the module's namespace so that pickle finds them by
    // name; the package exports them, and the short names are the same
    // classes.
    if (!module_local) {
        for (const char* name : {"Frame", "PyStructure", "PyTrajectoryData", "PySpectrum"})
            m.attr(name).attr("__module__") = py::str("zerith_parser");
    }
    m.attr("Structure") = m.attr("PyStructure");
    m.attr("Trajectory") = m.attr("PyTrajectoryData");
    m.attr("Spectrum") = m.attr("PySpectrum");
}

}  // namespace zerith::py_bind
