#include "lines/memory_lines.h"

namespace lines {

MemoryLines::MemoryLines(const char* data, std::size_t size)
    : data_(data), size_(size), kernel_(scan_kernel())
{
}

void MemoryLines::index_more()
{
    const std::size_t from = indexed_ > pos_ ? indexed_ : pos_;
    const std::size_t to = size_ - from < INDEX_BYTES ? size_ : from + INDEX_BYTES;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_);
    head_ = 0;
    tail_ = index_special_bytes(p, from, to, specials_, kernel_);
    indexed_ = to;
}

inline std::size_t MemoryLines::next_special(std::size_t pos, std::size_t limit)
{
    for (;;) {
        // Entries before pos are bytes a line already took: the partner
        // byte of a line end, or what the reader normalised.
        while (head_ < tail_ && specials_[head_] < pos)
            ++head_;
        if (head_ < tail_)
            return specials_[head_] < limit ? specials_[head_] : limit;
        if (indexed_ >= limit)
            return limit;
        index_more();
    }
}

int MemoryLines::next(LineHash* hashes, uint32_t* ends, int max)
{
    // The lines hashed where they lie, and those normalised into
    // normalized_, each with its slot among this call's lines.
    struct Batch {
        uint32_t starts[HASH_BATCH_LINES];
        uint32_t lengths[HASH_BATCH_LINES];
        int slots[HASH_BATCH_LINES];
        int count = 0;

        void add(std::size_t start, std::size_t length, int slot)
        {
            starts[count] = static_cast<uint32_t>(start);
            lengths[count] = static_cast<uint32_t>(length);
            slots[count] = slot;
            ++count;
        }
        void hash(const char* base, LineHash* hashes)
        {
            if (count == 0)
                return;
            LineHash batch[HASH_BATCH_LINES];
            hash_lines(base, starts, lengths, count, batch);
            for (int t = 0; t < count; ++t)
                hashes[slots[t]] = batch[t];
            count = 0;
        }
    };
    Batch in_place;
    Batch normalized;
    std::size_t normalized_used = 0;
    int count = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_);
    while (count < max && pos_ < size_) {
        // A line is at most MAX_LINE_CHARS characters; one of ordinary bytes
        // takes a character a byte.
        const std::size_t limit = size_ - pos_ < MAX_LINE_CHARS ? size_ : pos_ + MAX_LINE_CHARS;
        const std::size_t special = next_special(pos_, limit);
        std::size_t end;
        // The reader met the end of the file while reading the line: a line
        // that is then empty is no line.
        bool met_end = false;
        if (special == limit) {
            end = limit;
            // Either a piece of MAX_LINE_CHARS characters, which the reader
            // returns without looking further, or the file's last bytes.
            met_end = limit - pos_ < MAX_LINE_CHARS;
        } else if (p[special] == '\r' || p[special] == '\n') {
            // A directly following partner byte belongs to the line end.
            end = special + 1;
            if (end == size_)
                met_end = true;
            else if (p[end] == (p[special] == '\r' ? '\n' : '\r'))
                ++end;
        } else {
            // A TAB or a NUL before the line's end: the line is normalised,
            // led by the index from the line's start on.
            if (normalized_used + LINE_BUFFER_BYTES > NORMALIZED_BYTES) {
                normalized.hash(normalized_, hashes);
                normalized_used = 0;
            }
            char* const out = normalized_ + normalized_used;
            const int length = normalize_line<true>(
                data_, size_, pos_, out, LINE_BUFFER_BYTES,
                [this](std::size_t at, std::size_t bound) { return next_special(at, bound); });
            if (length < 0)
                break;
            normalized.add(normalized_used, static_cast<std::size_t>(length), count);
            normalized_used += static_cast<std::size_t>(length);
            ends[count] = static_cast<uint32_t>(pos_);
            ++count;
            continue;
        }
        std::size_t length = special - pos_;
        while (length > 0 && is_trailing_blank(p[pos_ + length - 1]))
            --length;
        if (met_end && length == 0) {
            pos_ = size_;
            break;
        }
        in_place.add(pos_, length, count);
        ends[count] = static_cast<uint32_t>(end);
        ++count;
        pos_ = end;
    }
    in_place.hash(data_, hashes);
    normalized.hash(normalized_, hashes);
    return count;
}

} // namespace lines
