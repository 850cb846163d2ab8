// The link check of the format table: an executable (linked with every symbol
// resolved, unlike the extension module, which leaves names for the
// interpreter to supply) that takes the address of every READER row's entry
// point. A row whose reader is not defined fails the build here, not the
// import. Built with the library, never run.
#include <cstdio>

#include "readers.hpp"

int main() {
    const void* entries[] = {
#define ZERITH_READER(name, args, result, module, entry, ...) reinterpret_cast<const void*>(&zerith::module::entry),
#define ZERITH_FUNCTION(...)
#include "formats.inc"
#undef ZERITH_FUNCTION
#undef ZERITH_READER
    };
    // Every address is used, so none of the references can be dropped.
    for (const void* e : entries) std::printf("%p\n", e);
    return 0;
}
