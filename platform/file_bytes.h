// The bytes of one input, read whole, in memory of their own.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// A block of memory holding a file's bytes and room for more. The room is
// taken straight from the system with its pages made present at once, so
// that the read writes into memory that takes no page fault, and in 2 MiB
// pages where the system offers them: the blocks of a run's inputs lie one
// after the other in one region of address space, so together they take a
// fault and a page-table entry for every 2 MiB instead of every 4 KiB, and
// no more than one large page beyond their size (a large page only where
// the run's inputs fill at least a third of one: none for a few small files). (On this kind of machine a
// first touch of a 4 KiB page costs more than reading and hashing it.)
class FileBytes {
  public:
    FileBytes() = default;
    // A copy of text (for tests and the fuzz targets); throws std::bad_alloc
    // when no memory is left.
    explicit FileBytes(std::string_view text);
    ~FileBytes();
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Room for at least capacity bytes, the bytes held kept; false (and the
    // block as it was) when the system has no memory for it.
    bool reserve(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }
    // The room after the bytes held, capacity() - size() bytes.
    char* room() { return data_ + size_; }
    // Takes the first size bytes of the room as held (size <= capacity()).
    void set_size(std::size_t size) { size_ = size; }
    // Gives the memory back; the block holds nothing.
    void clear();

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0; // bytes of the mapping at data_
};

} // namespace platform
