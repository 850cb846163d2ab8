// The pull reader over pugixml: the document is parsed once into pugixml's
// tree, which is then walked without recursion to hand out the events.
#include "xml.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pugixml.hpp>

// (GCC names an address-sanitized build one way, Clang the other.)
#if defined(__SANITIZE_ADDRESS__)
#define ZERITH_XML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERITH_XML_ASAN 1
#endif
#endif
#if defined(__linux__) && !defined(ZERITH_XML_ASAN)
#include <sys/mman.h>
#define ZERITH_XML_ARENA 1
#endif

namespace zerith::xml {

namespace {

// ---------------------------------------------------------------- memory
//
// The library's tree takes three to four times the document's size (its own
// copy of the text, then one node per element and one record per attribute),
// all written once while parsing and all freed together. Taken from malloc,
// that is thousands of fresh 4 KiB pages per document, each a page fault; for
// a large attribute-heavy file the faults cost as much as the parse itself.
// Each document's memory therefore comes from an arena of large mappings
// that the kernel may back with 2 MiB pages, bumped while parsing and
// unmapped whole when the reader goes. (Address-sanitized builds keep malloc,
// so the sanitizer still sees every block.)
//
// The library takes one allocator for the whole process. It is ours, and it
// serves from the arena of the calling thread while that thread loads or
// drops a document, from malloc otherwise; freeing tells the two apart by
// address.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (size_t i = 0; i < n_chunks_; ++i) unmap(chunks_[i].base, chunks_[i].size);
    }

    // Whether a document of this size is worth an arena: a small one fits in
    // a few malloc pages, and a first 2 MiB page would cost more to clear.
    static bool worth_it(size_t document_bytes) {
#ifdef ZERITH_XML_ARENA
        return document_bytes >= (size_t(1) << 20);
#else
        (void)document_bytes;
        return false;
#endif
    }

    // The first mapping holds about the library's need for a document of
    // this size: its copy of the text and the tree.
    void expect(size_t document_bytes) { next_size_ = saturating_mul(document_bytes, 4); }

    void* allocate(size_t n) {
        n = round_up(n, kAlign);
        if (n_chunks_ > 0) {
            Chunk& c = chunks_[n_chunks_ - 1];
            if (c.size - c.used >= n) {
                void* p = c.base + c.used;
                c.used += n;
                return p;
            }
        }
        if (n_chunks_ < kMaxChunks) {
            const size_t want = round_up(std::max({n, next_size_, kHuge}), kHuge);
            if (void* base = map(want)) {
                chunks_[n_chunks_++] = {static_cast<char*>(base), want, n};
                next_size_ = saturating_mul(want, 2);
                return base;
            }
        }
        return std::malloc(n);
    }

    // Whether p came from one of this arena's mappings.
    bool owns(const void* p) const {
        const char* c = static_cast<const char*>(p);
        for (size_t i = 0; i < n_chunks_; ++i)
            if (c >= chunks_[i].base && c < chunks_[i].base + chunks_[i].size) return true;
        return false;
    }

private:
    static constexpr size_t kAlign = 16;
    static constexpr size_t kHuge = size_t(2) << 20;
    // Each mapping at least doubles the last: 40 cover any address space.
    static constexpr size_t kMaxChunks = 40;

    static size_t saturating_mul(size_t n, size_t k) { return n > SIZE_MAX / k ? SIZE_MAX : n * k; }
    static size_t round_up(size_t n, size_t to) { return n > SIZE_MAX - to ? SIZE_MAX : (n + to - 1) / to * to; }

    // An anonymous mapping of `size` bytes starting on a 2 MiB boundary (the
    // kernel backs only aligned 2 MiB ranges with huge pages), offered for
    // huge pages. The unaligned head and tail of a slightly larger mapping are
    // given back. Nothing where mappings are not used.
    static void* map(size_t size) {
#ifdef ZERITH_XML_ARENA
        if (size > SIZE_MAX / 2) return nullptr;
        const size_t span = size + kHuge;
        void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kHuge - 1) & ~uintptr_t(kHuge - 1);
        const size_t head = aligned - start, tail = span - head - size;
        if (head > 0) munmap(raw, head);
        if (tail > 0) munmap(reinterpret_cast<char*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
        madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: refused is fine
#endif
        return reinterpret_cast<void*>(aligned);
#else
        (void)size;
        return nullptr;
#endif
    }
    static void unmap(char* base, size_t size) {
#ifdef ZERITH_XML_ARENA
        munmap(base, size);
#else
        (void)base, (void)size;
#endif
    }

    struct Chunk {
        char* base;
        size_t size;
        size_t used;
    };
    Chunk chunks_[kMaxChunks];
    size_t n_chunks_ = 0;
    size_t next_size_ = 0;
};

// The arena of the document this thread is loading or dropping, if any.
thread_local Arena* t_arena = nullptr;

void* allocate(size_t n) { return t_arena ? t_arena->allocate(n) : std::malloc(n); }

void deallocate(void* p) {
    // Arena blocks go with their mappings; everything else is malloc's.
    if (t_arena && t_arena->owns(p)) return;
    std::free(p);
}

// Makes `arena` this thread's arena for the scope.
class ArenaScope {
public:
    explicit ArenaScope(Arena& arena) : saved_(t_arena) { t_arena = &arena; }
    ~ArenaScope() { t_arena = saved_; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    Arena* saved_;
};

void install_allocator() {
    static std::once_flag once;
    std::call_once(once, [] { pugi::set_memory_management_functions(allocate, deallocate); });
}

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
    // Declared first, so destroyed last: the document's blocks live in it.
    Arena arena;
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
    install_allocator();
    const pugi::xml_parse_result r = [&] {
        if (!Arena::worth_it(document.size()))
            return impl_->doc.load_buffer(document.data(), document.size(), kOptions, pugi::encoding_utf8);
        impl_->arena.expect(document.size());
        ArenaScope scope(impl_->arena);
        return impl_->doc.load_buffer(document.data(), document.size(), kOptions, pugi::encoding_utf8);
    }();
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

Reader::~Reader() {
    // The document hands its blocks back while its arena is current; the
    // arena then unmaps them all.
    ArenaScope scope(impl_->arena);
    impl_->doc.reset();
}

Event Reader::next() {
    Impl& m = *impl_;
    if (m.failed) return Event::Error;
    for (;;) {
        switch (m.phase) {
            case Phase::Done: return Event::Eof;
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
