// The record the JCAMP-DX reader returns: one decoded spectrum, abscissae and
// ordinates in file order, with the labels that describe them.
#pragma once

#include <string>
#include <vector>

namespace zerith {

struct Spectrum {
    std::string title;      // TITLE, empty when the file has none
    std::string data_type;  // DATA TYPE
    std::string x_units;    // XUNITS (or the abscissa's UNITS entry of NTUPLES data)
    std::string y_units;    // YUNITS (or the ordinate's UNITS entry)
    std::vector<double> x;  // same length as y
    std::vector<double> y;
    std::vector<std::string> warnings;
    // The points came from a table of (x, y) pairs rather than evenly spaced
    // ordinates; only used to choose among the blocks of a compound file.
    bool xy_table = false;
};

}  // namespace zerith
