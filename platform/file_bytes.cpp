#include "platform/file_bytes.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;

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

// A mapping of at least bytes bytes (a whole number of pages, in *mapped),
// starting on a large-page boundary when it can hold a large page, its
// pages present; nullptr when the system has no memory for it.
char* map_present(std::size_t bytes, std::size_t* mapped)
{
    const std::size_t length = round_up(bytes, page_bytes());
    const bool large = length >= LARGE_PAGE_BYTES;
    // Room to move the start onto a large-page boundary; the parts before
    // and after it are given back at once.
    const std::size_t reach = large ? length + LARGE_PAGE_BYTES - page_bytes() : length;
    void* map = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    char* start = static_cast<char*>(map);
    if (large) {
        const auto at = reinterpret_cast<std::uintptr_t>(map);
        char* aligned = start + (round_up(at, LARGE_PAGE_BYTES) - at);
        if (aligned > start)
            ::munmap(start, static_cast<std::size_t>(aligned - start));
        if (start + reach > aligned + length)
            ::munmap(aligned + length, static_cast<std::size_t>(start + reach - (aligned + length)));
        start = aligned;
#if defined(MADV_HUGEPAGE)
        ::madvise(start, length / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES, MADV_HUGEPAGE);
#endif
    }
    // Made present in one call rather than a fault a page; where the system
    // cannot, the pages come as they are touched.
#if defined(MADV_POPULATE_WRITE)
    ::madvise(start, length, MADV_POPULATE_WRITE);
#endif
    *mapped = length;
    return start;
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
    char* block = map_present(capacity > 0 ? capacity : 1, &mapped);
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
    if (data_)
        ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    mapped_ = 0;
}

} // namespace platform
