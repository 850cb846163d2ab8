// The format table as Python data, for read(path), formats() and the tests.
#include "results.hpp"

#include <string>

#include "args.hpp"
#include "formats.hpp"

namespace zerith::py_bind {

py::list format_table() {
    static constexpr const char* kArgs[] = {"text", "data", "two_texts", "path", "custom"};
    static constexpr const char* kResults[] = {"structure", "trajectory", "spectrum", "bonds", "custom"};
    py::list rows;
    for (const formats::Format& f : formats::table()) {
        auto words = [](std::string_view list) {
            py::list out;
            formats::each_word(list, [&](std::string_view w) { out.append(py::str(std::string(w))); });
            return out;
        };
        py::dict d;
        d["name"] = std::string(f.name);
        d["args"] = kArgs[static_cast<int>(f.args)];
        d["result"] = kResults[static_cast<int>(f.result)];
        d["module"] = std::string(f.module);
        d["entry"] = std::string(f.entry);
        d["params"] = std::string(f.params);
        d["suffixes"] = words(f.suffixes);
        d["bond_suffixes"] = words(f.bond_suffixes);
        d["names"] = words(f.names);
        d["writes"] = f.writes.empty() ? py::object(py::none()) : py::object(py::str(std::string(f.writes)));
        d["doc"] = std::string(f.doc);
        rows.append(d);
    }
    return rows;
}

// A path from the file system may hold lone surrogates (bytes its encoding
// could not decode); they are matched as their UTF-8-style bytes, which are
// never ASCII and so never part of an ending or a name.
py::object format_of_name(const py::args& args, const py::kwargs& kwargs) {
    constexpr const char* fn = "_format_of_name";
    auto v = bind_args(fn, {{"name"}}, args, kwargs);
    if (!PyUnicode_Check(v[0].ptr())) raise_type_error(fn, "name", "str", v[0]);
    py::object bytes =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(v[0].ptr(), "utf-8", "surrogatepass"));
    if (!bytes) throw py::error_already_set();
    const std::string_view name(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    const formats::NameMatch m = formats::match_name(name);
    if (!m) return py::none();
    return py::str(std::string(m.format->name));
}

}  // namespace zerith::py_bind
