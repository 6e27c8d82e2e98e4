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

#if defined(__x86_64__)
KORVALE_AVX512_TARGET("avx512f,avx512bw")
uint64_t special_bits_avx512(const unsigned char* p, std::size_t n)
{
    const __mmask64 valid = n >= BLOCK_BYTES ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, p);
    const __mmask64 special = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) |
                              _mm512_testn_epi8_mask(v, v);
    return special & valid;
}
#endif

// Bit i for each p[i] (i < n <= 64) that is CR, LF, TAB or NUL.
uint64_t special_bits_plain(const unsigned char* p, std::size_t n, const CharClassTable& classes)
{
#ifdef __SSE2__
    if (n == BLOCK_BYTES) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i nul = _mm_setzero_si128();
        uint64_t bits = 0;
        for (int g = 0; g < 4; ++g) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g));
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul)));
            bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(special))) << (16 * g);
        }
        return bits;
    }
#endif
    uint64_t bits = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (classes[p[i]] != ORDINARY)
            bits |= uint64_t{1} << i;
    return bits;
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

void MemoryLines::load_block(std::size_t block)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_) + block;
    const std::size_t n = size_ - block < BLOCK_BYTES ? size_ - block : BLOCK_BYTES;
    block_ = block;
#if defined(__x86_64__)
    if (kernel_ == platform::Kernel::avx512) {
        special_ = special_bits_avx512(p, n);
        return;
    }
#endif
    special_ = special_bits_plain(p, n, classes_);
}

std::size_t MemoryLines::next_special(std::size_t pos, std::size_t limit)
{
    std::size_t block = pos / BLOCK_BYTES * BLOCK_BYTES;
    if (block != block_)
        load_block(block);
    uint64_t bits = special_ & (~uint64_t{0} << (pos - block));
    while (bits == 0) {
        block += BLOCK_BYTES;
        if (block >= limit)
            return limit;
        load_block(block);
        bits = special_;
    }
    const std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(bits));
    return at < limit ? at : limit;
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
