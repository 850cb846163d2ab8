#include "results.hpp"

namespace zerith::py_bind {

void register_structure_class(py::module_& m, bool module_local);
void register_trajectory_class(py::module_& m, bool module_local);
void register_spectrum_class(py::module_& m, bool module_local);

void register_result_classes(py::module_& m, bool module_local) {
    register_structure_class(m, module_local);
    register_trajectory_class(m, module_local);
    register_spectrum_class(m, module_local);
    // Results are created only by the module functions; the classes stay out
    // of the module's namespace. The module attribute was the only strong
    // reference to each type object, so one is kept for the process lifetime
    // before the attribute goes.
    for (const char* name : {"PyStructure", "PyTrajectoryData", "PySpectrum"}) {
        py::object(m.attr(name)).release();
        py::delattr(m, name);
    }
}

}  // namespace zerith::py_bind
