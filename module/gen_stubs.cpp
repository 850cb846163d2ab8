// Writes the package's type stubs (zerith_parser/__init__.pyi) from the format
// table, so that every registered function has its stub and nothing else
// does: run by the build, never by hand. The result classes, the functions
// that are not readers and the pure-Python additions come from the template
// given as the first argument; the readers' stubs are appended to it.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "formats.hpp"

namespace {

using zerith::formats::Args;
using zerith::formats::Format;
using zerith::formats::Returns;

// A docstring as a Python string literal body (triple-quoted).
std::string doc_literal(std::string_view doc) {
    std::string out;
    for (char c : doc) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// The row's parameters with their types: every one a str, but a data
// reader's, which takes any buffer.
std::string params(const Format& f) {
    const char* type = f.args == Args::Data ? ": _Buffer" : ": str";
    std::string out;
    zerith::formats::each_word(f.params, [&](std::string_view p) {
        if (!out.empty()) out += ", ";
        out.append(p).append(type);
    });
    return out;
}

std::string_view result(Returns kind) {
    switch (kind) {
        case Returns::Structure: return "PyStructure";
        case Returns::Trajectory: return "PyTrajectoryData";
        case Returns::Spectrum: return "PySpectrum";
        case Returns::Bonds: return "_BondArray";
        case Returns::Custom: break;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_stubs TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream out;
    out << in.rdbuf();
    if (!in) return 1;
    out << "\n# The readers, in the order of the format table.\n";
    for (const Format& f : zerith::formats::table()) {
        if (f.args == Args::Custom) continue;
        out << "\ndef " << f.name << "(" << params(f) << ") -> " << result(f.result) << ":\n    \"\"\""
            << doc_literal(f.doc) << "\"\"\"\n";
    }
    // The format= names of read(), one Literal per kind of result: read's
    // overloads (in the template) type its result by the format named.
    out << "\n# read(format=...) by the kind of its result, from the format table.\n";
    const std::pair<Returns, const char*> kinds[] = {{Returns::Structure, "_StructureFormat"},
                                                     {Returns::Trajectory, "_TrajectoryFormat"},
                                                     {Returns::Spectrum, "_SpectrumFormat"},
                                                     {Returns::Bonds, "_BondsFormat"}};
    for (const auto& [kind, alias] : kinds) {
        std::string names;
        for (const Format& f : zerith::formats::table()) {
            if (f.result != kind || f.args == Args::Custom || f.args == Args::TwoTexts) continue;
            const std::string_view short_name = f.name.substr(std::string_view("parse_").size());
            for (std::string_view n : {short_name, f.name})
                names.append(names.empty() ? "" : ", ").append("\"").append(n).append("\"");
        }
        out << alias << " = Literal[" << names << "]\n";
    }
    std::ofstream file(argv[2]);
    file << out.str();
    return file ? 0 : 1;
}
