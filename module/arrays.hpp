// NumPy arrays that take over a std::vector's storage (a capsule owns the
// vector, so no element is copied), and checks on array arguments.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "structure.hpp"

namespace zerith::py_bind {

namespace py = pybind11;

template <class T, class Elem = T>
py::array adopt(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
    auto* holder = new std::vector<T>(std::move(v));
    py::capsule owner(holder, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<Elem>(std::move(shape), reinterpret_cast<const Elem*>(holder->data()), owner);
}

// 1-D array of a list's own length.
template <class T>
py::array adopt_1d(std::vector<T>&& v) {
    const auto n = static_cast<py::ssize_t>(v.size());
    return adopt<T>(std::move(v), {n});
}

// Bond pairs as an (n, 2) uint32 array.
inline py::array adopt_bonds(std::vector<BondPair>&& bonds) {
    const auto n = static_cast<py::ssize_t>(bonds.size());
    return adopt<BondPair, uint32_t>(std::move(bonds), {n, 2});
}

template <class T>
py::array empty_array(std::vector<py::ssize_t> shape) {
    return py::array_t<T>(std::move(shape));
}

// The text NumPy gives for an impossible reshape.
std::string reshape_error(size_t size, std::initializer_list<size_t> shape);

// An array argument of exactly this dtype and number of dimensions; anything
// else raises TypeError naming the parameter. Non-contiguous arrays are copied.
py::array require_array(py::handle obj, const char* function, const char* param, const py::dtype& dtype, int ndim);

}  // namespace zerith::py_bind
