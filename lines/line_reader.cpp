#include "lines/line_reader.h"

#include "platform/run_options.h"
#include "platform/simd.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lines {

namespace {

bool is_trailing_blank(unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

#if defined(__x86_64__)

// ordinary_run, sixty-four bytes at a time; the last group is loaded under
// a mask, so no byte at or past p + n is read.
KORVALE_AVX512_TARGET("avx512f,avx512bw")
std::size_t ordinary_run_avx512(const unsigned char* p, std::size_t n)
{
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i tab = _mm512_set1_epi8('\t');
    for (std::size_t i = 0; i < n; i += 64) {
        const std::size_t left = n - i;
        const __mmask64 valid = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(valid, p + i);
        const __mmask64 special = (_mm512_cmpeq_epi8_mask(v, cr) | _mm512_cmpeq_epi8_mask(v, lf) |
                                   _mm512_cmpeq_epi8_mask(v, tab) | _mm512_testn_epi8_mask(v, v)) &
                                  valid;
        if (special != 0)
            return i + static_cast<std::size_t>(__builtin_ctzll(special));
    }
    return n;
}
#endif

// The scan kernel in force, noted as run: read once per call of a reading
// function rather than once per run of bytes.
platform::Kernel scan_kernel()
{
    const platform::Kernel kernel = platform::run_options().kernel(platform::KernelSite::scan);
    platform::note_kernel(platform::KernelSite::scan, kernel);
    return kernel;
}

// Number of leading bytes of p[0..n) that are ordinary (stored unchanged).
// The class table marks exactly CR, LF, TAB and NUL as special, so sixteen
// (or sixty-four) bytes at a time are tested against those four.
[[gnu::always_inline]] inline std::size_t ordinary_run(const unsigned char* p, std::size_t n,
                                                       const CharClassTable& classes, platform::Kernel kernel)
{
#if defined(__x86_64__)
    if (kernel == platform::Kernel::avx512)
        return ordinary_run_avx512(p, n);
#else
    (void)kernel;
#endif
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i nul = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && classes[p[i]] == ORDINARY)
        ++i;
    return i;
}

} // namespace

CharClassTable char_class_table()
{
    CharClassTable table{};
    table['\r'] = LINE_END_CR;
    table['\n'] = LINE_END_LF;
    table['\t'] = TAB_CHAR;
    table[0] = NUL_CHAR;
    return table;
}

namespace {

// One line by the reader's rules. With Store false nothing is stored: the
// stream moves past the line exactly as reading it would move it, which is
// all that skipping a line needs.
template <bool Store, typename Source>
int read_line_impl(char* buffer, int buffer_size, Source& stream, const CharClassTable& classes)
{
    const int limit = buffer_size - 1;
    const int tab_limit = buffer_size - 9;
    // The stream's buffer is read in place: bytes from pos to lim are unread.
    const unsigned char* buf = reinterpret_cast<const unsigned char*>(stream.data());
    std::size_t pos = stream.pos();
    std::size_t lim = stream.limit();
    auto refill = [&]() {
        stream.set_pos(pos);
        const bool more = stream.refill();
        buf = reinterpret_cast<const unsigned char*>(stream.data());
        pos = stream.pos();
        lim = stream.limit();
        return more;
    };

    const platform::Kernel kernel = scan_kernel();
    int n = 0;
    bool fetched_end = false; // the last value fetched was the end of the file
    while (n < limit) {
        if (pos == lim && !refill()) {
            fetched_end = true;
            break;
        }
        std::size_t room = static_cast<std::size_t>(limit - n);
        std::size_t avail = lim - pos < room ? lim - pos : room;
        std::size_t run = ordinary_run(buf + pos, avail, classes, kernel);
        if constexpr (Store)
            std::memcpy(buffer + n, buf + pos, run);
        n += static_cast<int>(run);
        pos += run;
        if (run == avail)
            continue;

        const unsigned char c = buf[pos++];
        const uint8_t cls = classes[c];
        if (cls == LINE_END_CR || cls == LINE_END_LF) {
            // A directly following partner byte belongs to the same line end;
            // any other byte stays in the stream for the next line.
            const unsigned char partner = cls == LINE_END_CR ? '\n' : '\r';
            if (pos == lim && !refill())
                fetched_end = true;
            else if (buf[pos] == partner)
                ++pos;
            break;
        }
        if (cls == TAB_CHAR) {
            if (n < tab_limit) {
                const int stop = std::min((n / TAB_WIDTH + 1) * TAB_WIDTH, tab_limit);
                if constexpr (Store)
                    std::memset(buffer + n, ' ', static_cast<std::size_t>(stop - n));
                n = stop;
            } else {
                if constexpr (Store)
                    buffer[n] = '\t';
                ++n;
            }
        } else {
            if constexpr (Store)
                buffer[n] = ' '; // NUL
            ++n;
        }
    }
    stream.set_pos(pos);
    if constexpr (!Store)
        return fetched_end && n == 0 ? -1 : n;
    while (n > 0 && is_trailing_blank(static_cast<unsigned char>(buffer[n - 1])))
        --n;
    buffer[n] = '\0';
    return fetched_end && n == 0 ? -1 : n;
}

} // namespace

int read_normalized_line_length(char* buffer, int buffer_size, platform::Stream& stream,
                                const CharClassTable& classes)
{
    return read_line_impl<true>(buffer, buffer_size, stream, classes);
}

void skip_normalized_line(platform::Stream& stream, const CharClassTable& classes)
{
    read_line_impl<false>(nullptr, LINE_BUFFER_BYTES, stream, classes);
}

int read_normalized_line_length(char* buffer, int buffer_size, MemorySource& source,
                                const CharClassTable& classes)
{
    return read_line_impl<true>(buffer, buffer_size, source, classes);
}

bool read_normalized_line(char* buffer, int16_t buffer_size, platform::Stream& stream,
                          const CharClassTable& classes)
{
    return read_normalized_line_length(buffer, buffer_size, stream, classes) >= 0;
}

} // namespace lines
