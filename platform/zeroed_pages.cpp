/*
 * Keeps at most one anonymous mapping, unmapped by release, by the next allocate or by the
 * destructor.
 */
#include "platform/zeroed_pages.h"

#include <sys/mman.h>

namespace platform {

ZeroedPages::~ZeroedPages()
{
    release();
}

bool ZeroedPages::allocate(std::size_t bytes)
{
    release();
    // mmap fails for length 0, so an empty request maps one byte.
    if (bytes == 0)
        bytes = 1;
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    data_ = block;
    bytes_ = bytes;
    return true;
}

void ZeroedPages::release()
{
    if (data_)
        ::munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

} // namespace platform
