#include "platform/zeroed_pages.h"

#include <cstdlib>
#include <sys/mman.h>

namespace platform {

namespace {

// Below this, a block comes zeroed from the C library's heap, which costs
// no call to the system where the heap has room, instead of a mapping of
// its own (two calls, and a fault for each page touched, for blocks that
// small searches use a few hundred bytes of).
constexpr std::size_t HEAP_BYTES = std::size_t{64} << 10;

} // namespace

ZeroedPages::~ZeroedPages()
{
    release();
}

bool ZeroedPages::allocate(std::size_t bytes)
{
    release();
    if (bytes == 0)
        bytes = 1;
    if (bytes < HEAP_BYTES) {
        void* block = std::calloc(bytes, 1);
        if (!block)
            return false;
        data_ = block;
        bytes_ = bytes;
        mapped_ = false;
        return true;
    }
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    data_ = block;
    bytes_ = bytes;
    mapped_ = true;
    return true;
}

void ZeroedPages::release()
{
    if (data_ && mapped_)
        ::munmap(data_, bytes_);
    else
        std::free(data_);
    data_ = nullptr;
    bytes_ = 0;
    mapped_ = false;
}

} // namespace platform
