#include "platform/file_bytes.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;
constexpr std::size_t LARGE_PAGE_MIN_BYTES = LARGE_PAGE_BYTES / 3;

std::size_t page_bytes()
{
    static const std::size_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    return page;
}

std::size_t round_up(std::size_t n, std::size_t unit)
{
    return (n + unit - 1) / unit * unit;
}

// Makes [start, start + length) present in one call rather than a fault a
// page; where the system cannot, the pages come as they are touched.
void make_present(char* start, std::size_t length)
{
#if defined(MADV_POPULATE_WRITE)
    ::madvise(start, length, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)length;
#endif
}

// A mapping of its own, of at least bytes bytes (a whole number of pages,
// in *mapped), its pages present; nullptr when the system has no memory.
char* map_present(std::size_t bytes, std::size_t* mapped)
{
    const std::size_t length = round_up(bytes, page_bytes());
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    make_present(static_cast<char*>(map), length);
    *mapped = length;
    return static_cast<char*>(map);
}

// The inputs of a run share one region of address space, taken one after
// the other, in large pages where the system offers them: so the three
// inputs of a run fill large pages together, and the resident size stays
// within one large page of the bytes they hold, where large pages of an
// input's own would round each one up to 2 MiB. Whether a large page is
// asked for is decided for the run's inputs together, when the first is
// taken: three inputs of 300 KB fill 2 MiB by nearly half, though none
// fills a third alone. The region is taken afresh from its
// start once no block of it is held. A block it has no room for gets a
// mapping of its own.
class SharedRegion {
  public:
    // Room for three inputs of the largest size a run reads, and their
    // growth while a pipe is read.
    static constexpr std::size_t BYTES = std::size_t{128} << 20;
    // The inputs of one run: origfile and its two versions.
    static constexpr std::size_t RUN_INPUTS = 3;

    // A block of at least bytes bytes (a whole number of pages, in
    // *mapped), its pages present, or nullptr when the region has no room.
    char* take(std::size_t bytes, std::size_t* mapped)
    {
        const std::size_t length = round_up(bytes, page_bytes());
        std::lock_guard<std::mutex> hold(mutex_);
        if (!reserved_)
            reserve();
        if (!base_ || length > BYTES - used_)
            return nullptr;
        char* block = base_ + used_;
        if (used_ == 0) {
            // A run's first input: its other inputs are versions of the same
            // file, so the region is planned for RUN_INPUTS blocks of this
            // size, and the large pages that those would fill are asked for
            // now, before any of its pages is present (a 2 MiB range that
            // already has small pages stays in small pages).
            const std::size_t planned = length > BYTES / RUN_INPUTS ? BYTES : length * RUN_INPUTS;
            ask_large_pages(block, planned);
        }
        used_ += length;
        ++held_;
        ask_large_pages(block, length);
        make_present(block, length);
        *mapped = length;
        return block;
    }

    // Gives back a block; false when it is not one of the region's.
    bool give(char* block)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!base_ || block < base_ || block >= base_ + BYTES)
            return false;
        if (--held_ == 0)
            used_ = 0;
        return true;
    }

  private:
    // Each 2 MiB of the region that [block, block + length) fills at least
    // a third of is held in a large page. Zeroing a large page costs about as much as
    // first touches of 35 small ones (40 against 1.2 microseconds here), so
    // a few small inputs together are cheaper in small pages; and a large
    // page that the inputs fill less than a third of would hold more than
    // 1.3 MiB resident beyond their bytes.
    void ask_large_pages(char* block, std::size_t length)
    {
#if defined(MADV_HUGEPAGE)
        const std::size_t from = static_cast<std::size_t>(block - base_);
        for (std::size_t unit = from / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES; unit < from + length;
             unit += LARGE_PAGE_BYTES) {
            const std::size_t start = unit > from ? unit : from;
            const std::size_t end =
                unit + LARGE_PAGE_BYTES < from + length ? unit + LARGE_PAGE_BYTES : from + length;
            if (end - start >= LARGE_PAGE_MIN_BYTES)
                ::madvise(base_ + unit, LARGE_PAGE_BYTES, MADV_HUGEPAGE);
        }
#else
        (void)block;
        (void)length;
#endif
    }

    void reserve()
    {
        reserved_ = true;
        // Address space only: pages are given to it as blocks are made
        // present. It starts on a large-page boundary, so that every whole
        // 2 MiB of it can be one large page; the address space before that
        // boundary and after the region stays mapped, never touched, which
        // costs nothing and spares two calls.
        const std::size_t reach = BYTES + LARGE_PAGE_BYTES;
        void* map = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map == MAP_FAILED)
            return;
        const auto at = reinterpret_cast<std::uintptr_t>(map);
        base_ = static_cast<char*>(map) + (round_up(at, LARGE_PAGE_BYTES) - at);
    }

    std::mutex mutex_;
    bool reserved_ = false;
    char* base_ = nullptr;
    std::size_t used_ = 0; // bytes from base_ given out since the region was last empty
    int held_ = 0;         // blocks given out and not given back
};

// Never destroyed: a block may be given back during the process's exit.
SharedRegion& shared_region()
{
    static SharedRegion* const region = new SharedRegion;
    return *region;
}

} // namespace

FileBytes::FileBytes(std::string_view text)
{
    if (!reserve(text.size()))
        throw std::bad_alloc();
    if (!text.empty())
        std::memcpy(data_, text.data(), text.size());
    size_ = text.size();
}

FileBytes::~FileBytes()
{
    clear();
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), mapped_(std::exchange(other.mapped_, 0))
{
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept
{
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

bool FileBytes::reserve(std::size_t capacity)
{
    if (capacity <= capacity_ && data_)
        return true;
    std::size_t mapped = 0;
    const std::size_t bytes = capacity > 0 ? capacity : 1;
    char* block = shared_region().take(bytes, &mapped);
    if (!block)
        block = map_present(bytes, &mapped);
    if (!block)
        return false;
    if (size_ > 0)
        std::memcpy(block, data_, size_);
    const std::size_t size = size_;
    clear();
    data_ = block;
    size_ = size;
    capacity_ = mapped;
    mapped_ = mapped;
    return true;
}

void FileBytes::clear()
{
    if (data_ && !shared_region().give(data_))
        ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    mapped_ = 0;
}

} // namespace platform
