// A pull reader over an XML document held in memory, for the XML structure
// readers (CML, Chem3D XML / CDXML, Odyssey data).
//
// The document is parsed once by a kept library (pugixml) and then handed out
// as a stream of events: start tag, end tag, text, end of document, or one
// error with the byte offset at which it was detected. Every element gives a
// start and an end event; self_closing() tells an empty-element tag (<a/>)
// from a start tag with its own end tag (<a></a>).
//
// What the library is asked to do, and why it is safe on hostile input:
// - only the five predefined entities and character references are replaced
//   (in attribute values and text); a reference to any other entity stays as
//   written. Document type declarations are skipped without being read, so no
//   entity is ever defined, nested entities cannot multiply ("billion laughs")
//   and external entities (SYSTEM "file:..." or "http:...") are never fetched:
//   nothing touches the file system or the network.
// - comments, processing instructions, declarations, CDATA sections and
//   document types give no events.
// - the document may hold several top-level elements and top-level text
//   (a fragment), so plain text is read as text, not as an error.
// - memory is a constant factor of the input size; the walk over the tree is
//   iterative, so deep nesting cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zerith::xml {

enum class Event { Start, End, Text, Eof, Error };

struct Attribute {
    std::string_view name;   // qualified name as written
    std::string_view value;  // entity and character references replaced
};

class Reader {
public:
    explicit Reader(std::string_view document);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next event; Eof (or Error) repeats once reached.
    Event next();

    // Start and End: the element's qualified name. Text: empty.
    std::string_view name() const { return name_; }
    // Text: the character data (references replaced, line ends normalised).
    std::string_view text() const { return text_; }
    // Start: the element's attributes in document order.
    const std::vector<Attribute>& attributes() const { return attrs_; }
    // Start and End: the element was written as an empty-element tag (<a/>).
    // Worked out on demand from the source text.
    bool self_closing() const;

    // Error: byte offset into the document and a description.
    size_t error_offset() const { return error_offset_; }
    std::string_view error_description() const { return error_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string_view source_;
    std::string_view name_, text_;
    std::vector<Attribute> attrs_;
    size_t error_offset_ = 0;
    std::string error_;
};

// The part of a qualified name after its last ':' (the whole name without one).
inline std::string_view local_name(std::string_view qname) {
    const size_t colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace zerith::xml
