// The pull reader over pugixml: the document is parsed once into pugixml's
// tree, which is then walked without recursion to hand out the events.
#include "xml.hpp"

#include <cstring>

#include <pugixml.hpp>

namespace zerith::xml {

namespace {

// Five predefined entities and character references, line ends normalised,
// white space in attribute values turned into spaces (as XML requires), and
// a fragment allowed. Left out on purpose: document type declarations (their
// entities are never defined, hence never expanded), CDATA, comments,
// processing instructions and declarations (no events for them).
constexpr unsigned kOptions =
    pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol | pugi::parse_fragment;

enum class Phase { Enter, Leave, Done };

}  // namespace

struct Reader::Impl {
    pugi::xml_document doc;
    pugi::xml_node cur;    // the node the next event is about
    pugi::xml_node event;  // the element of the last Start or End
    Phase phase = Phase::Done;
    bool failed = false;

    // Moves past node: its next sibling, or the end of its parent.
    void advance(pugi::xml_node node) {
        if (pugi::xml_node sib = node.next_sibling()) {
            cur = sib;
            phase = Phase::Enter;
            return;
        }
        pugi::xml_node parent = node.parent();
        if (!parent || parent.type() == pugi::node_document) {
            phase = Phase::Done;
        } else {
            cur = parent;
            phase = Phase::Leave;
        }
    }
};

Reader::Reader(std::string_view document) : impl_(std::make_unique<Impl>()), source_(document) {
    // A NUL character is not allowed anywhere in XML, and the library would
    // take it as the end of the document and read no further.
    if (const void* nul = std::memchr(document.data(), 0, document.size())) {
        impl_->failed = true;
        error_offset_ = static_cast<size_t>(static_cast<const char*>(nul) - document.data());
        error_ = "NUL character is not allowed in XML";
        return;
    }
    const pugi::xml_parse_result r =
        impl_->doc.load_buffer(document.data(), document.size(), kOptions, pugi::encoding_utf8);
    if (!r) {
        impl_->failed = true;
        error_offset_ = r.offset < 0 ? 0 : static_cast<size_t>(r.offset);
        // The library reports an element left open at the end as a tag
        // mismatch on the last byte (or just past it); a real mismatch points
        // at the name inside "</name>", at least two bytes before the end.
        if (r.status == pugi::status_end_element_mismatch && error_offset_ + 1 >= document.size()) {
            error_offset_ = document.size();
            error_ = "unexpected end of document: an element is not closed";
        } else {
            error_ = r.description();
        }
        return;
    }
    impl_->cur = impl_->doc.first_child();
    impl_->phase = impl_->cur ? Phase::Enter : Phase::Done;
}

Reader::~Reader() = default;

Event Reader::next() {
    Impl& m = *impl_;
    if (m.failed) return Event::Error;
    for (;;) {
        switch (m.phase) {
            case Phase::Done:
                return Event::Eof;
            case Phase::Leave: {
                const pugi::xml_node node = m.cur;
                m.event = node;
                name_ = node.name();
                text_ = {};
                m.advance(node);
                return Event::End;
            }
            case Phase::Enter: {
                const pugi::xml_node node = m.cur;
                if (node.type() == pugi::node_element) {
                    m.event = node;
                    name_ = node.name();
                    text_ = {};
                    attrs_.clear();
                    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                        attrs_.push_back({a.name(), a.value()});
                    if (pugi::xml_node child = node.first_child())
                        m.cur = child;  // phase stays Enter
                    else
                        m.phase = Phase::Leave;
                    return Event::Start;
                }
                if (node.type() == pugi::node_pcdata) {
                    name_ = {};
                    text_ = node.value();
                    m.advance(node);
                    return Event::Text;
                }
                m.advance(node);  // nothing else is produced with these options
                break;
            }
        }
    }
}

bool Reader::self_closing() const {
    const pugi::xml_node node = impl_->event;
    if (!node || node.first_child()) return false;
    // The element's name sits in the library's copy of the document at the
    // same offset as in the source; the tag ends at the first '>' outside a
    // quoted attribute value, and "/>" marks an empty-element tag.
    const ptrdiff_t at = node.offset_debug();
    if (at < 0) return false;
    const std::string_view s = source_;
    size_t i = static_cast<size_t>(at) + std::strlen(node.name());
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            const size_t close = s.find(c, i + 1);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } else if (c == '>') {
            return s[i - 1] == '/';
        } else {
            ++i;
        }
    }
    return false;
}

}  // namespace zerith::xml
