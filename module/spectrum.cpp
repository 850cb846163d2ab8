// PySpectrum: the spectrum result class, and the conversion of a Spectrum into
// it (abscissae and ordinates moved into NumPy arrays, nothing copied).
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "arrays.hpp"
#include "results.hpp"
#include "text.hpp"

namespace zerith::py_bind {

// Named (not anonymous) so that a second extension sharing these classes
// finds the same registered type.
struct PySpectrum {
    std::string title, data_type, x_units, y_units;
    py::array x, y;
    std::vector<std::string> warnings;
};

void register_spectrum_class(py::module_& m, bool module_local) {
    using S = PySpectrum;
    py::class_<S>(m, "PySpectrum", py::module_local(module_local),
                  "A decoded JCAMP-DX spectrum. Deliberately not a `PyStructure` -- a spectrum\n"
                  "has no coordinates, so nothing about atoms, bonds, or a cell applies.")
        .def_property_readonly("title", [](const S& s) { return py::str(s.title); })
        .def_property_readonly("data_type", [](const S& s) { return py::str(s.data_type); })
        .def_property_readonly("x_units", [](const S& s) { return py::str(s.x_units); })
        .def_property_readonly("y_units", [](const S& s) { return py::str(s.y_units); })
        .def_property_readonly("x", [](const S& s) { return s.x; })
        .def_property_readonly("y", [](const S& s) { return s.y; })
        .def_property_readonly(
            "warnings",
            [](const S& s) {
                py::list out;
                for (const auto& w : s.warnings) out.append(py::str(w));
                return out;
            },
            "Non-fatal parse warnings (empty for a clean parse).");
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
