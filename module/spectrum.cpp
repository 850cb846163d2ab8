// PySpectrum: the spectrum result class, and the conversion of a Spectrum into
// it (abscissae and ordinates moved into NumPy arrays, nothing copied).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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
struct PySpectrum {
    std::string title, data_type, x_units, y_units;
    py::array x, y;
    std::vector<std::string> warnings;
};

namespace {

using S = PySpectrum;

py::list string_list(const std::vector<std::string>& v) {
    py::list out;
    for (const auto& w : v) out.append(py::str(w));
    return out;
}

// Pickle state: every attribute, arrays as they are.
py::tuple getstate(const S& s) {
    return py::make_tuple(py::str(s.title), py::str(s.data_type), py::str(s.x_units), py::str(s.y_units), s.x, s.y,
                          string_list(s.warnings));
}

S setstate(const py::tuple& t) {
    if (t.size() != 7) throw std::runtime_error("PySpectrum: bad pickle state");
    S s;
    s.title = t[0].cast<std::string>();
    s.data_type = t[1].cast<std::string>();
    s.x_units = t[2].cast<std::string>();
    s.y_units = t[3].cast<std::string>();
    s.x = t[4].cast<py::array>();
    s.y = t[5].cast<py::array>();
    s.warnings = t[6].cast<std::vector<std::string>>();
    return s;
}

}  // namespace

void register_spectrum_class(py::module_& m, bool module_local) {
    py::class_<S>(m, "PySpectrum", py::module_local(module_local), docs::doc("PySpectrum"))
        .def_property_readonly(
            "title", [](const S& s) { return py::str(s.title); }, docs::doc("PySpectrum", "title"))
        .def_property_readonly(
            "data_type", [](const S& s) { return py::str(s.data_type); }, docs::doc("PySpectrum", "data_type"))
        .def_property_readonly(
            "x_units", [](const S& s) { return py::str(s.x_units); }, docs::doc("PySpectrum", "x_units"))
        .def_property_readonly(
            "y_units", [](const S& s) { return py::str(s.y_units); }, docs::doc("PySpectrum", "y_units"))
        .def_property_readonly(
            "x", [](const S& s) { return s.x; }, docs::doc("PySpectrum", "x"))
        .def_property_readonly(
            "y", [](const S& s) { return s.y; }, docs::doc("PySpectrum", "y"))
        .def_property_readonly(
            "warnings",
            [](const S& s) {
                py::list out;
                for (const auto& w : s.warnings) out.append(py::str(w));
                return out;
            },
            docs::doc("PySpectrum", "warnings"))
        .def("__repr__",
             [](const S& s) {
                 // What was read, in one line: title, kind, points, units.
                 const auto n = static_cast<size_t>(s.y.ndim() > 0 ? s.y.shape(0) : 0);
                 std::string out = "<PySpectrum " + py::repr(py::str(s.title)).cast<std::string>();
                 if (!s.data_type.empty()) out += ", " + s.data_type;
                 out += text::format(", {} point{}", n, text::plural(n));
                 if (!s.x_units.empty() || !s.y_units.empty()) {
                     out += ", " + (s.y_units.empty() ? std::string("?") : s.y_units) + " against " +
                            (s.x_units.empty() ? std::string("?") : s.x_units);
                 }
                 if (!s.warnings.empty()) {
                     out += text::format(", {} warning{}", s.warnings.size(), text::plural(s.warnings.size()));
                 }
                 return out + ">";
             })
        .def("__reduce__", [](const S& x) {
            // Rebuilt by a module function from a plain tuple of the
            // attributes.
            return py::make_tuple(py::module_::import("zerith_parser").attr("_restore_spectrum"),
                                  py::make_tuple(getstate(x)));
        });
    m.def("_restore_spectrum", [](const py::tuple& state) { return setstate(state); });
}

py::object from_spectrum(Spectrum&& in) {
    Spectrum s = std::move(in);  // consumed: freed on every path out
    PySpectrum out;
    // Labels are file text: any byte the codec refuses becomes U+FFFD, so
    // every attribute reads as a str.
    out.title = text::valid_utf8(std::move(s.title));
    out.data_type = text::valid_utf8(std::move(s.data_type));
    out.x_units = text::valid_utf8(std::move(s.x_units));
    out.y_units = text::valid_utf8(std::move(s.y_units));
    out.x = adopt_1d(std::move(s.x));
    out.y = adopt_1d(std::move(s.y));
    for (auto& w : s.warnings) out.warnings.push_back(text::valid_utf8(std::move(w)));
    return py::cast(std::move(out));
}

}  // namespace zerith::py_bind
