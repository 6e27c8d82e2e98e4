#include "lines/memory_lines.h"

#include "platform/simd.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lines {

namespace {

constexpr std::size_t BLOCK_BYTES = 64;

bool is_trailing_blank(unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// Writes base + the offset of each set bit of bits to out, in order, and
// returns how many. The first eight are written whether there are so many
// or not (out has room for them), so that a block with up to eight line ends
// takes no branch on their number.
[[gnu::always_inline]] inline int write_offsets(uint64_t bits, uint32_t base, uint32_t* out)
{
    const int count = __builtin_popcountll(bits);
    for (int i = 0; i < 8; ++i) {
        out[i] = base + static_cast<uint32_t>(bits ? __builtin_ctzll(bits) : 0);
        bits &= bits - 1;
    }
    for (int i = 8; i < count; ++i) {
        out[i] = base + static_cast<uint32_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
    }
    return count;
}

#if defined(__x86_64__)
// index_specials sixty-four bytes at a time with one masked load each, so
// that no byte at or past p + to is read.
KORVALE_AVX512_TARGET("avx512f,avx512bw,popcnt,bmi")
int index_specials_avx512(const unsigned char* p, std::size_t from, std::size_t to, uint32_t* out)
{
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i tab = _mm512_set1_epi8('\t');
    int count = 0;
    for (std::size_t at = from; at < to; at += BLOCK_BYTES) {
        const std::size_t left = to - at;
        const __mmask64 valid = left >= BLOCK_BYTES ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(valid, p + at);
        const __mmask64 special = (_mm512_cmpeq_epi8_mask(v, cr) | _mm512_cmpeq_epi8_mask(v, lf) |
                                   _mm512_cmpeq_epi8_mask(v, tab) | _mm512_testn_epi8_mask(v, v)) &
                                  valid;
        if (special != 0)
            count += write_offsets(special, static_cast<uint32_t>(at), out + count);
    }
    return count;
}
#endif

// The offsets of the CR, LF, TAB and NUL bytes of p[from..to) to out, in
// order; returns how many. out has room for to - from + 8 entries.
int index_specials_plain(const unsigned char* p, std::size_t from, std::size_t to, uint32_t* out,
                         const CharClassTable& classes)
{
    int count = 0;
    std::size_t at = from;
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i nul = _mm_setzero_si128();
    for (; at + BLOCK_BYTES <= to; at += BLOCK_BYTES) {
        uint64_t bits = 0;
        for (int g = 0; g < 4; ++g) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * g));
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul)));
            bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(special))) << (16 * g);
        }
        if (bits != 0)
            count += write_offsets(bits, static_cast<uint32_t>(at), out + count);
    }
#endif
    for (; at < to; ++at)
        if (classes[p[at]] != ORDINARY)
            out[count++] = static_cast<uint32_t>(at);
    return count;
}

platform::Kernel scan_kernel()
{
    const platform::Kernel kernel = platform::run_options().kernel(platform::KernelSite::scan);
    platform::note_kernel(platform::KernelSite::scan, kernel);
    return kernel;
}

} // namespace

MemoryLines::MemoryLines(const char* data, std::size_t size)
    : data_(data), size_(size), classes_(char_class_table()), kernel_(scan_kernel())
{
}

void MemoryLines::index_more()
{
    const std::size_t from = indexed_ > pos_ ? indexed_ : pos_;
    const std::size_t to = size_ - from < INDEX_BYTES ? size_ : from + INDEX_BYTES;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_);
    head_ = 0;
#if defined(__x86_64__)
    if (kernel_ == platform::Kernel::avx512)
        tail_ = index_specials_avx512(p, from, to, specials_);
    else
#endif
        tail_ = index_specials_plain(p, from, to, specials_, classes_);
    indexed_ = to;
}

std::size_t MemoryLines::next_special(std::size_t pos, std::size_t limit)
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
    // The lines hashed where they lie, and the slot of each among this
    // call's lines.
    uint32_t starts[HASH_BATCH_LINES];
    uint32_t lengths[HASH_BATCH_LINES];
    int slots[HASH_BATCH_LINES];
    int in_place = 0;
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
            // A TAB or a NUL before the line's end: the reader normalises it.
            MemorySource source(data_, size_, pos_);
            const int length = read_normalized_line_length(buffer_, LINE_BUFFER_BYTES, source, classes_);
            pos_ = source.pos();
            if (length < 0)
                break;
            hashes[count] = hash_bytes(buffer_, static_cast<std::size_t>(length));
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
        starts[in_place] = static_cast<uint32_t>(pos_);
        lengths[in_place] = static_cast<uint32_t>(length);
        slots[in_place] = count;
        ++in_place;
        ends[count] = static_cast<uint32_t>(end);
        ++count;
        pos_ = end;
    }
    if (in_place > 0) {
        LineHash batch[HASH_BATCH_LINES];
        hash_lines(data_, starts, lengths, in_place, batch);
        for (int t = 0; t < in_place; ++t)
            hashes[slots[t]] = batch[t];
    }
    return count;
}

} // namespace lines
