#include "lines/line_reader.h"

#include "platform/simd.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lines {

namespace {

constexpr std::size_t BLOCK_BYTES = 64;

// Writes base + the offset of each set bit of bits to out, in order, and
// returns how many. The first eight are written whether there are so many
// or not (out has room for them), so that a block with up to eight special
// bytes takes no branch on their number; they are counted as they are
// taken, since without the POPCNT instruction (which plain code may not
// assume) a population count is a call into the compiler's runtime.
[[gnu::always_inline]] inline int write_offsets(uint64_t bits, uint32_t base, uint32_t* out)
{
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        out[i] = base + static_cast<uint32_t>(bits ? __builtin_ctzll(bits) : 0);
        count += bits != 0;
        bits &= bits - 1;
    }
    for (; bits != 0; bits &= bits - 1)
        out[count++] = base + static_cast<uint32_t>(__builtin_ctzll(bits));
    return count;
}

bool is_special(unsigned char c)
{
    return c == '\r' || c == '\n' || c == '\t' || c == 0;
}

// The special bytes of the block p[at..min(at + 64, to)), bit i for byte
// at + i.
[[gnu::always_inline]] inline uint64_t special_mask_plain(const unsigned char* p, std::size_t at,
                                                          std::size_t to)
{
    uint64_t bits = 0;
#ifdef __SSE2__
    if (to - at >= BLOCK_BYTES) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i nul = _mm_setzero_si128();
        for (int g = 0; g < 4; ++g) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * g));
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul)));
            bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(special))) << (16 * g);
        }
        return bits;
    }
#endif
    const std::size_t n = std::min(to - at, BLOCK_BYTES);
    for (std::size_t i = 0; i < n; ++i)
        bits |= static_cast<uint64_t>(is_special(p[at + i])) << i;
    return bits;
}

#if defined(__x86_64__)
KORVALE_AVX512_BEGIN("avx512f,avx512bw,popcnt,bmi")

// special_mask_plain with one masked load, so that no byte at or past to is
// read.
[[gnu::always_inline]] inline uint64_t special_mask_avx512(const unsigned char* p, std::size_t at,
                                                           std::size_t to)
{
    const std::size_t left = to - at;
    const __mmask64 valid = left >= BLOCK_BYTES ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, p + at);
    return (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) | _mm512_testn_epi8_mask(v, v)) &
           valid;
}

std::size_t find_special_avx512(const unsigned char* p, std::size_t from, std::size_t to)
{
    for (std::size_t at = from; at < to; at += BLOCK_BYTES)
        if (const uint64_t bits = special_mask_avx512(p, at, to))
            return at + static_cast<std::size_t>(__builtin_ctzll(bits));
    return to;
}

// Each sixteen bytes' offsets are compressed into one vector under their
// mask and stored whole (out has room for sixteen entries past the last),
// which takes no branch and no chain of bit extractions however many
// special bytes a block holds.
int index_specials_avx512(const unsigned char* p, std::size_t from, std::size_t to, uint32_t* out)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int count = 0;
    for (std::size_t at = from; at < to; at += BLOCK_BYTES) {
        const uint64_t bits = special_mask_avx512(p, at, to);
        if (bits == 0)
            continue;
        __m512i offsets = _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(at)));
        for (int part = 0; part < 4; ++part) {
            const auto mask = static_cast<__mmask16>(bits >> (16 * part));
            _mm512_storeu_si512(out + count, _mm512_maskz_compress_epi32(mask, offsets));
            count += __builtin_popcount(mask);
            offsets = _mm512_add_epi32(offsets, _mm512_set1_epi32(16));
        }
    }
    return count;
}

KORVALE_AVX512_END()
#endif

} // namespace

std::size_t find_special_byte(const unsigned char* p, std::size_t from, std::size_t to,
                              platform::Kernel kernel)
{
#if defined(__x86_64__)
    if (kernel == platform::Kernel::avx512)
        return find_special_avx512(p, from, to);
#else
    (void)kernel;
#endif
    for (std::size_t at = from; at < to; at += BLOCK_BYTES)
        if (const uint64_t bits = special_mask_plain(p, at, to))
            return at + static_cast<std::size_t>(__builtin_ctzll(bits));
    return to;
}

int index_special_bytes(const unsigned char* p, std::size_t from, std::size_t to, uint32_t* out,
                        platform::Kernel kernel)
{
#if defined(__x86_64__)
    if (kernel == platform::Kernel::avx512)
        return index_specials_avx512(p, from, to, out);
#else
    (void)kernel;
#endif
    int count = 0;
    for (std::size_t at = from; at < to; at += BLOCK_BYTES)
        if (const uint64_t bits = special_mask_plain(p, at, to))
            count += write_offsets(bits, static_cast<uint32_t>(at), out + count);
    return count;
}

platform::Kernel scan_kernel()
{
    const platform::Kernel kernel = platform::run_options().kernel(platform::KernelSite::scan);
    platform::note_kernel(platform::KernelSite::scan, kernel);
    return kernel;
}

int read_normalized_line_length(char* buffer, int buffer_size, MemorySource& source)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(source.data());
    const platform::Kernel kernel = scan_kernel();
    std::size_t pos = source.pos();
    const int n = normalize_line(
        source.data(), source.size(), pos, buffer, buffer_size,
        [&](std::size_t at, std::size_t bound) { return find_special_byte(p, at, bound, kernel); });
    source.set_pos(pos);
    return n;
}

} // namespace lines
