// Name normalisation shared by the Chem3D XML / CDXML and Odyssey data
// readers: both formats are written with varying letter case and sometimes
// with namespace prefixes (cartCoords, CartCoords, c3:cartcoords).
#pragma once

#include <string>
#include <string_view>

#include "text.hpp"
#include "xml.hpp"

namespace zerith::c3xml {

// The part of an XML name after its last ':' with ASCII letters lower-cased.
inline std::string norm_key(std::string_view name) {
    const std::string_view local = xml::local_name(name);
    std::string out(local);
    for (char& c : out) c = text::ascii_lower(c);
    return out;
}

// norm_key(name) == key for a key already in lower case, without building
// the normalised text.
inline bool key_is(std::string_view name, std::string_view key) {
    return text::equals_ci(xml::local_name(name), key);
}

}  // namespace zerith::c3xml
