// The format table as Python data, for read(path), formats() and the tests.
#include "results.hpp"

#include <string>

#include "formats.hpp"

namespace zerith::py_bind {

// Walks formats::table() and builds one dict of plain Python values per entry, so callers get a
// fresh list that they can change without touching the C++ table. The two enum fields become words
// through local arrays, and both suffix lists are split by one helper lambda.
py::list format_table() {
    // Indexed by the integer value of f.args, as kResults is by f.result, so the words must keep
    // the order of the enumerators and cover each one.
    static constexpr const char* kArgs[] = {"text", "data", "two_texts", "path", "custom"};
    static constexpr const char* kResults[] = {"structure", "trajectory", "spectrum", "bonds", "custom"};
    py::list rows;
    for (const formats::Format& f : formats::table()) {
        auto words = [](std::string_view list) {
            py::list out;
            formats::each_suffix(list, [&](std::string_view w) { out.append(py::str(std::string(w))); });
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
        d["doc"] = std::string(f.doc);
        d["built"] = f.built;
        rows.append(d);
    }
    return rows;
}

}  // namespace zerith::py_bind
