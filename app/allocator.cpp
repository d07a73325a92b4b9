#include "app/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quenlo {

void keepDocumentBuffers()
{
#if defined(__GLIBC__)
    // Blocks up to 64 MB come from the heap, and up to 160 MB of freed heap stays with the
    // program: two copies of the largest document and room for a picture's decoding.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 160 * 1024 * 1024);
#endif
}

} // namespace quenlo
