// Argument binding for the module functions: positional or keyword, defaults,
// and TypeError messages that name the parameter, raised before any core work.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace zerith::py_bind {

namespace py = pybind11;

struct Param {
    const char* name;
    bool required = true;  // optional parameters default to None
};

// Matches args and kwargs to the parameters; absent optional ones are None.
std::vector<py::object> bind_args(const char* function, std::initializer_list<Param> params,
                                  const py::args& args, const py::kwargs& kwargs);

// A str argument as UTF-8 (a view into the str object, alive as long as it is).
std::string_view text_arg(const char* function, const char* param, const py::object& value);
// A bytes argument as raw bytes (a view into the bytes object).
std::string_view data_arg(const char* function, const char* param, const py::object& value);

[[noreturn]] void raise_type_error(const char* function, const char* param, const char* expected,
                                   const py::handle& got);

}  // namespace zerith::py_bind
