// Zeroed memory: a large block straight from the system, zero-filled page
// by page as it is first touched, so that a large array of which a run may
// use only a small part costs no zeroing and no page for the rest; a small
// one from the C library's heap.
#pragma once

#include <cstddef>

namespace platform {

class ZeroedPages {
  public:
    ZeroedPages() = default;
    ~ZeroedPages();
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    // Replaces the block by a new one of bytes bytes, all zero; false (and
    // no block) when the system has no memory for it.
    bool allocate(std::size_t bytes);
    void release();
    void* data() const { return data_; }

  private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool mapped_ = false; // a mapping of its own, else from the heap
};

} // namespace platform
