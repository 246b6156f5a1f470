#include "math/FFT.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "math/LUdcmp.h"
#include "math/MathCheck.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TVX_FFT_X86 1
#else
#define TVX_FFT_X86 0
#endif

namespace {

// The values of 2 pi and pi the transforms are defined with; spectra are
// compared bit for bit with stored results, so these stay as written.
constexpr double kTwoPi = 6.28318530717959;
constexpr double kPi = 3.141592653589793;

// Spans up to this many complex values are done block by block while the
// block is in cache; larger spans are whole-array passes.
constexpr std::size_t kBlock = 2048;
// Twiddle factors of an uncached span are made this many at a time.
constexpr std::size_t kChunk = 256;
// Twiddle tables of spans up to 2^kCachedLevels values are kept for the
// process, made when first used (4 MB per sign when all are made).
constexpr unsigned kCachedLevels = 16;

bool power_of_two(std::size_t v) { return v != 0 && (v & (v - 1)) == 0; }

unsigned log2_of(std::size_t v)
{
    unsigned k = 0;
    while ((std::size_t(1) << k) < v)
        ++k;
    return k;
}

// e^(i theta t) for t = 0, 1, ... by the recurrence w <- w + w (wpr + i wpi)
// with wpr = cos(theta) - 1 = -2 sin^2(theta/2) and wpi = sin(theta), which
// keeps its accuracy for small theta.  Every transform must see exactly
// these values, so the recurrence is never replaced by direct sines.
struct Twiddle {
    double wr = 1.0, wi = 0.0, wpr, wpi;

    explicit Twiddle(double theta)
    {
        const double s = std::sin(0.5 * theta);
        wpr = -2.0 * s * s;
        wpi = std::sin(theta);
    }
    void next()
    {
        const double old = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + old * wpi + wi;
    }
};

// Twiddles of the span of `half` complex values.
Twiddle span_twiddle(int isign, std::size_t half)
{
    return Twiddle(isign * kTwoPi / static_cast<double>(2 * half));
}

// A twiddle table holds w_t as re[2t] = re[2t+1] = Re w_t and im[2t] =
// -Im w_t, im[2t+1] = Im w_t: vector code then forms re b + im swap(b), which
// is (wr br - wi bi, wr bi + wi br) to the bit, with no shuffling of w.
struct Twiddle_Table {
    const double* re;
    const double* im;
    Twiddle_Table at(std::size_t t) const { return {re + 2 * t, im + 2 * t}; }
};

// Writes the next `count` factors of w into re and im from index 0.
void fill(Twiddle& w, std::size_t count, double* re, double* im)
{
    for (std::size_t t = 0; t < count; ++t) {
        re[2 * t] = re[2 * t + 1] = w.wr;
        im[2 * t] = -w.wi;
        im[2 * t + 1] = w.wi;
        w.next();
    }
}

// The table of the span of 2^level values for isign 1 or -1, made once.
Twiddle_Table cached_twiddles(int isign, unsigned level)
{
    struct Tables {
        std::once_flag made[2][kCachedLevels + 1];
        std::unique_ptr<double[]> table[2][kCachedLevels + 1];
    };
    static Tables tables;
    const int s = isign == 1 ? 0 : 1;
    std::call_once(tables.made[s][level], [&] {
        const std::size_t half = std::size_t(1) << level;
        tables.table[s][level] = std::make_unique<double[]>(4 * half);
        double* re = tables.table[s][level].get();
        Twiddle w = span_twiddle(isign, half);
        fill(w, half, re, re + 2 * half);
    });
    const double* re = tables.table[s][level].get();
    return {re, re + (std::size_t(2) << level)};
}

// One butterfly: the product w b is rounded to float before it is added to
// and subtracted from a.
inline void butterfly(float* a, float* b, double wr, double wi)
{
    const double br = b[0];
    const double bi = b[1];
    const float tr = static_cast<float>(wr * br - wi * bi);
    const float ti = static_cast<float>(wr * bi + wi * br);
    b[0] = a[0] - tr;
    b[1] = a[1] - ti;
    a[0] += tr;
    a[1] += ti;
}

// The butterfly passes come in three builds with the same arithmetic: plain
// C++, AVX doing two butterflies per instruction and AVX-512 doing four
// (double products, one rounding to float, no fused multiply-add: the same
// bits).  The best one the processor runs is used.
//   span():  every group of the span of `half` values over `count` values
//            at d, butterfly t of a group with twiddle t of tw.
//   chunk(): butterflies t0 .. t0+len-1 of every group, with twiddles
//            0 .. len-1 of tw.

void span_plain(float* d, std::size_t count, std::size_t half, Twiddle_Table tw)
{
    for (std::size_t g = 0; g < count; g += 2 * half) {
        float* a = d + 2 * g;
        float* b = a + 2 * half;
        for (std::size_t t = 0; t < half; ++t)
            butterfly(a + 2 * t, b + 2 * t, tw.re[2 * t], tw.im[2 * t + 1]);
    }
}

void chunk_plain(float* d, std::size_t count, std::size_t half, std::size_t t0, std::size_t len,
                 Twiddle_Table tw)
{
    for (std::size_t g = 0; g < count; g += 2 * half) {
        float* a = d + 2 * (g + t0);
        float* b = a + 2 * half;
        for (std::size_t t = 0; t < len; ++t)
            butterfly(a + 2 * t, b + 2 * t, tw.re[2 * t], tw.im[2 * t + 1]);
    }
}

#if TVX_FFT_X86

// The compiler may fuse a product and the sum it enters into one
// multiply-add (GCC does so in AVX-512 code from -O2 on), which skips the
// rounding of the product and changes the last bit now and then.  Passing
// each product through an empty asm statement keeps it a rounded double.
__attribute__((target("avx"))) inline __m256d rounded(__m256d product)
{
    __asm__("" : "+x"(product));
    return product;
}

// w b for the two complex values of b, formed in double, rounded to float;
// re and im as in Twiddle_Table.
__attribute__((target("avx"))) inline __m128 product_avx(__m256d re, __m256d im, __m128 b)
{
    const __m256d bd = _mm256_cvtps_pd(b);
    const __m256d swapped = _mm256_permute_pd(bd, 0x5);  // bi, br of each value
    return _mm256_cvtpd_ps(
        _mm256_add_pd(rounded(_mm256_mul_pd(re, bd)), rounded(_mm256_mul_pd(im, swapped))));
}

// Butterflies t = 0 .. len-1 between a and b; len is even.
__attribute__((target("avx"))) inline void run_avx(float* a, float* b, std::size_t len, Twiddle_Table tw)
{
    for (std::size_t t = 0; t < len; t += 2) {
        const __m128 p = product_avx(_mm256_loadu_pd(tw.re + 2 * t), _mm256_loadu_pd(tw.im + 2 * t),
                                     _mm_loadu_ps(b + 2 * t));
        const __m128 av = _mm_loadu_ps(a + 2 * t);
        _mm_storeu_ps(b + 2 * t, _mm_sub_ps(av, p));
        _mm_storeu_ps(a + 2 * t, _mm_add_ps(av, p));
    }
}

__attribute__((target("avx"))) void span_avx(float* d, std::size_t count, std::size_t half,
                                             Twiddle_Table tw)
{
    if (half > 1) {
        for (std::size_t g = 0; g < count; g += 2 * half)
            run_avx(d + 2 * g, d + 2 * (g + half), half, tw);
        return;
    }
    // One twiddle; the groups (a0 b0) (a1 b1) are taken two at a time.
    const __m256d wr = _mm256_setr_pd(tw.re[0], tw.re[1], tw.re[0], tw.re[1]);
    const __m256d wi = _mm256_setr_pd(tw.im[0], tw.im[1], tw.im[0], tw.im[1]);
    std::size_t g = 0;
    for (; g + 4 <= count; g += 4) {
        float* q = d + 2 * g;
        const __m128 lo = _mm_loadu_ps(q);
        const __m128 hi = _mm_loadu_ps(q + 4);
        const __m128 av = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 0, 1, 0));
        const __m128 p = product_avx(wr, wi, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 3, 2)));
        const __m128 na = _mm_add_ps(av, p);
        const __m128 nb = _mm_sub_ps(av, p);
        _mm_storeu_ps(q, _mm_shuffle_ps(na, nb, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm_storeu_ps(q + 4, _mm_shuffle_ps(na, nb, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    span_plain(d + 2 * g, count - g, 1, tw);
}

__attribute__((target("avx"))) void chunk_avx(float* d, std::size_t count, std::size_t half,
                                              std::size_t t0, std::size_t len, Twiddle_Table tw)
{
    for (std::size_t g = 0; g < count; g += 2 * half)
        run_avx(d + 2 * (g + t0), d + 2 * (g + t0 + half), len, tw);
}

// The same with AVX-512, four butterflies per instruction.  (The
// zero-masking forms with all lanes set are used because GCC 12 warns
// wrongly about the plain ones.)
constexpr __mmask8 kAll = 0xFF;

__attribute__((target("avx512f"))) inline __m512d rounded(__m512d product)
{
    __asm__("" : "+v"(product));
    return product;
}

__attribute__((target("avx512f"))) inline __m256 product_avx512(__m512d re, __m512d im, __m256 b)
{
    const __m512d bd = _mm512_maskz_cvtps_pd(kAll, b);
    const __m512d swapped = _mm512_maskz_permute_pd(kAll, bd, 0x55);
    return _mm512_maskz_cvtpd_ps(
        kAll, _mm512_add_pd(rounded(_mm512_mul_pd(re, bd)), rounded(_mm512_mul_pd(im, swapped))));
}

// Butterflies t = 0 .. len-1 between a and b; len is a multiple of 4.
__attribute__((target("avx512f"))) inline void run_avx512(float* a, float* b, std::size_t len,
                                                          Twiddle_Table tw)
{
    for (std::size_t t = 0; t < len; t += 4) {
        const __m256 p = product_avx512(_mm512_loadu_pd(tw.re + 2 * t), _mm512_loadu_pd(tw.im + 2 * t),
                                        _mm256_loadu_ps(b + 2 * t));
        const __m256 av = _mm256_loadu_ps(a + 2 * t);
        _mm256_storeu_ps(b + 2 * t, _mm256_sub_ps(av, p));
        _mm256_storeu_ps(a + 2 * t, _mm256_add_ps(av, p));
    }
}

__attribute__((target("avx512f"))) void span_avx512(float* d, std::size_t count, std::size_t half,
                                                    Twiddle_Table tw)
{
    if (half < 4) {
        span_avx(d, count, half, tw);
        return;
    }
    for (std::size_t g = 0; g < count; g += 2 * half)
        run_avx512(d + 2 * g, d + 2 * (g + half), half, tw);
}

__attribute__((target("avx512f"))) void chunk_avx512(float* d, std::size_t count, std::size_t half,
                                                     std::size_t t0, std::size_t len, Twiddle_Table tw)
{
    if (len % 4 != 0) {
        chunk_avx(d, count, half, t0, len, tw);
        return;
    }
    for (std::size_t g = 0; g < count; g += 2 * half)
        run_avx512(d + 2 * (g + t0), d + 2 * (g + t0 + half), len, tw);
}

#endif

struct Butterflies {
    fft_detail::Butterflies build;
    void (*span)(float*, std::size_t, std::size_t, Twiddle_Table);
    void (*chunk)(float*, std::size_t, std::size_t, std::size_t, std::size_t, Twiddle_Table);
};

constexpr Butterflies kPlain = {fft_detail::Butterflies::plain, span_plain, chunk_plain};
#if TVX_FFT_X86
constexpr Butterflies kAvx = {fft_detail::Butterflies::avx, span_avx, chunk_avx};
constexpr Butterflies kAvx512 = {fft_detail::Butterflies::avx512, span_avx512, chunk_avx512};
#endif

// The best build up to `wanted` that the processor runs.
const Butterflies* butterflies_up_to(fft_detail::Butterflies wanted)
{
#if TVX_FFT_X86
    __builtin_cpu_init();
    if (wanted >= fft_detail::Butterflies::avx512 && __builtin_cpu_supports("avx512f"))
        return &kAvx512;
    if (wanted >= fft_detail::Butterflies::avx && __builtin_cpu_supports("avx"))
        return &kAvx;
#else
    (void)wanted;
#endif
    return &kPlain;
}

std::atomic<const Butterflies*>& butterflies()
{
    static std::atomic<const Butterflies*> chosen(butterflies_up_to(fft_detail::Butterflies::avx512));
    return chosen;
}

// The lowest `bits` bits of v in reverse order.
std::size_t reverse_bits(std::size_t v, unsigned bits)
{
    std::size_t r = 0;
    for (unsigned k = 0; k < bits; ++k, v >>= 1)
        r = (r << 1) | (v & 1);
    return r;
}

// Reorders nn complex values into bit-reversed index order.  The index is
// split into high, middle and low bits, the high and low parts of up to 5
// bits each: the values sharing the middle bits m trade places with those
// sharing reverse(m), a tile of at most 2^5 x 2^5 values each.  The rows of
// a tile lie a power of two apart and would evict each other from the cache,
// so each tile is first copied to a small buffer.
void bit_reverse(float* d, std::size_t nn)
{
    const unsigned bits = log2_of(nn);
    const unsigned tile_bits = std::min(5u, bits / 2);
    const std::size_t tile = std::size_t(1) << tile_bits;
    std::array<std::size_t, 32> rev{};
    for (std::size_t k = 0; k < tile; ++k)
        rev[k] = reverse_bits(k, tile_bits);
    const unsigned mid_bits = bits - 2 * tile_bits;
    const unsigned high_shift = bits - tile_bits;
    // A complex value is moved as one 8-byte word.
    auto row = [&](std::size_t hi, std::size_t mid) { return d + 2 * ((hi << high_shift) | (mid << tile_bits)); };
    std::array<uint64_t, 32 * 32> a, b;
    auto load = [&](std::array<uint64_t, 32 * 32>& buffer, std::size_t mid) {
        for (std::size_t hi = 0; hi < tile; ++hi)
            std::memcpy(&buffer[hi * tile], row(hi, mid), tile * sizeof(uint64_t));
    };
    // Value (hi, mid, lo) becomes the old value (rev lo, reverse(mid), rev hi).
    auto store = [&](std::size_t mid, const std::array<uint64_t, 32 * 32>& partner) {
        std::array<uint64_t, 32> out;
        for (std::size_t hi = 0; hi < tile; ++hi) {
            for (std::size_t lo = 0; lo < tile; ++lo)
                out[lo] = partner[rev[lo] * tile + rev[hi]];
            std::memcpy(row(hi, mid), out.data(), tile * sizeof(uint64_t));
        }
    };
    for (std::size_t mid = 0; mid < (std::size_t(1) << mid_bits); ++mid) {
        const std::size_t rmid = reverse_bits(mid, mid_bits);
        if (rmid < mid)
            continue;  // done with its partner
        load(a, mid);
        if (rmid == mid) {
            store(mid, a);
        } else {
            load(b, rmid);
            store(mid, b);
            store(rmid, a);
        }
    }
}

// The factors of the split step of real_fft for n = 2^level values: w_k =
// e^(+-i pi k/(n/2)) for k = 1 .. n/4-1 as pairs, made once for forward
// (sign 0) and inverse (sign 1) up to n = 2^kSplitLevels.
constexpr unsigned kSplitLevels = 18;

const double* cached_split(unsigned sign, unsigned level, double theta)
{
    struct Tables {
        std::once_flag made[2][kSplitLevels + 1];
        std::vector<double> table[2][kSplitLevels + 1];
    };
    static Tables tables;
    std::call_once(tables.made[sign][level], [&] {
        std::vector<double>& table = tables.table[sign][level];
        Twiddle w(theta);
        w.next();
        const std::size_t count = (std::size_t(1) << level) / 4;
        table.resize(2 * count);
        for (std::size_t k = 1; k < count; ++k) {
            table[2 * k] = w.wr;
            table[2 * k + 1] = w.wi;
            w.next();
        }
    });
    return tables.table[sign][level].data();
}

// Up to 2^kListedLevels values (in the first-level cache) the bit reversal
// follows a list of swaps; beyond, the tiles of bit_reverse keep the cache.
constexpr unsigned kListedLevels = 11;

// The swaps of the bit reversal of 2^level values, pairs (i, j) with i < j,
// made once.
const std::vector<uint32_t>& cached_swaps(unsigned level)
{
    struct Lists {
        std::once_flag made[kListedLevels + 1];
        std::vector<uint32_t> pairs[kListedLevels + 1];
    };
    static Lists lists;
    std::call_once(lists.made[level], [&] {
        const std::size_t nn = std::size_t(1) << level;
        std::vector<uint32_t>& pairs = lists.pairs[level];
        for (std::size_t i = 0; i < nn; ++i) {
            const std::size_t j = reverse_bits(i, level);
            if (i < j) {
                pairs.push_back(static_cast<uint32_t>(i));
                pairs.push_back(static_cast<uint32_t>(j));
            }
        }
    });
    return lists.pairs[level];
}

// Bit reversal by the cached swap list where there is one.
void reorder(float* d, std::size_t nn)
{
    const unsigned level = log2_of(nn);
    if (level > kListedLevels) {
        bit_reverse(d, nn);
        return;
    }
    const std::vector<uint32_t>& pairs = cached_swaps(level);
    for (std::size_t k = 0; k < pairs.size(); k += 2) {
        uint64_t x, y;
        std::memcpy(&x, d + 2 * std::size_t(pairs[k]), sizeof x);
        std::memcpy(&y, d + 2 * std::size_t(pairs[k + 1]), sizeof y);
        std::memcpy(d + 2 * std::size_t(pairs[k]), &y, sizeof y);
        std::memcpy(d + 2 * std::size_t(pairs[k + 1]), &x, sizeof x);
    }
}

[[noreturn]] void bad_arguments(const char* signature) { throw std::runtime_error(signature); }

const char* const kConvlvSignature =
    "void convlv(const std::vector<float>&, const std::vector<float>&, const int&, const bool&, "
    "std::vector<float>&)";

}  // namespace

namespace fft_detail {

Butterflies use_butterflies(Butterflies wanted)
{
    const ::Butterflies* chosen = butterflies_up_to(wanted);
    butterflies().store(chosen);
    return chosen->build;
}

}  // namespace fft_detail

void complex_fft(std::vector<float>& data, unsigned nn, int isign)
{
    if (!power_of_two(nn) || data.size() / 2 < nn)
        bad_arguments("void complex_fft(std::vector<float>&, unsigned, int)");
    float* d = data.data();
    const std::size_t count = nn;
    reorder(d, count);
    const Butterflies& run = *butterflies().load(std::memory_order_relaxed);
    const bool cached = isign == 1 || isign == -1;

    // Spans below the block size, block by block, each span with its whole
    // twiddle table.
    const std::size_t block = std::min(count, kBlock);
    std::vector<double> made;  // tables of an isign other than +-1
    std::array<Twiddle_Table, 32> table{};
    if (!cached)
        made.resize(4 * block);
    for (unsigned level = 0; (std::size_t(1) << level) < block; ++level) {
        const std::size_t half = std::size_t(1) << level;
        if (cached) {
            table[level] = cached_twiddles(isign, level);
        } else {
            Twiddle w = span_twiddle(isign, half);
            fill(w, half, &made[2 * half], &made[2 * block + 2 * half]);
            table[level] = {&made[2 * half], &made[2 * block + 2 * half]};
        }
    }
    for (std::size_t b0 = 0; b0 < count; b0 += block)
        for (unsigned level = 0; (std::size_t(1) << level) < block; ++level)
            run.span(d + 2 * b0, block, std::size_t(1) << level, table[level]);

    // Larger spans: whole-array passes, a chunk of twiddles at a time across
    // all groups; uncached twiddles are made a chunk at a time.
    double chunk_re[2 * kChunk], chunk_im[2 * kChunk];
    for (std::size_t half = block; half < count; half *= 2) {
        const unsigned level = log2_of(half);
        const bool whole = cached && level <= kCachedLevels;
        const Twiddle_Table all = whole ? cached_twiddles(isign, level) : Twiddle_Table{chunk_re, chunk_im};
        Twiddle w = span_twiddle(isign, half);
        for (std::size_t t0 = 0; t0 < half; t0 += kChunk) {
            const std::size_t len = std::min(kChunk, half - t0);
            if (!whole)
                fill(w, len, chunk_re, chunk_im);
            run.chunk(d, count, half, t0, len, whole ? all.at(t0) : all);
        }
    }
}

void real_fft(std::vector<float>& data, unsigned n, int isign)
{
    if (n < 2 || !power_of_two(n) || data.size() < n)
        bad_arguments("void real_fft(std::vector<float>&, unsigned, int)");

    // The n values are transformed as n/2 complex ones, then each pair of
    // frequencies k and n/2 - k is separated into the even and odd parts.
    const unsigned half = n / 2;
    double theta = kPi / static_cast<double>(half);
    float c2;
    if (isign == 1) {
        c2 = -0.5f;
        complex_fft(data, half, 1);
    } else {
        c2 = 0.5f;
        theta = -theta;
    }
    const float c1 = 0.5f;
    float* d = data.data();
    const std::size_t size = n;
    // Frequencies k = i - 1 and n/2 - k, i = 2 .. n/4, with factor w_k.
    auto split = [d, size, c1, c2](std::size_t i, double wr, double wi) {
        const std::size_t i1 = 2 * i - 2, i2 = i1 + 1;
        const std::size_t i3 = size + 2 - 2 * i, i4 = i3 + 1;
        const float h1r = c1 * (d[i1] + d[i3]);
        const float h1i = c1 * (d[i2] - d[i4]);
        const float h2r = -c2 * (d[i2] + d[i4]);
        const float h2i = c2 * (d[i1] - d[i3]);
        d[i1] = static_cast<float>(h1r + wr * h2r - wi * h2i);
        d[i2] = static_cast<float>(h1i + wr * h2i + wi * h2r);
        d[i3] = static_cast<float>(h1r - wr * h2r + wi * h2i);
        d[i4] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
    };
    const unsigned level = log2_of(n);
    if (level <= kSplitLevels) {
        const double* table = cached_split(isign == 1 ? 0 : 1, level, theta);
        for (std::size_t i = 2; i <= size / 4; ++i)
            split(i, table[2 * (i - 1)], table[2 * (i - 1) + 1]);
    } else {
        // w starts at k = 1: one step from 1, i.e. (1 + wpr, wpi).
        Twiddle w(theta);
        w.next();
        for (std::size_t i = 2; i <= size / 4; ++i) {
            split(i, w.wr, w.wi);
            w.next();
        }
    }
    const float h1r = d[0];
    if (isign == 1) {
        d[0] = h1r + d[1];
        d[1] = h1r - d[1];
    } else {
        d[0] = c1 * (h1r + d[1]);
        d[1] = c1 * (h1r - d[1]);
        complex_fft(data, half, -1);
    }
}

void two_real_fft(const std::vector<float>& data1, const std::vector<float>& data2,
                  std::vector<float>& fft1, std::vector<float>& fft2, unsigned n)
{
    const std::size_t size = n;
    if (!power_of_two(size) || data1.size() < size || data2.size() < size ||
        fft1.size() / 2 < size || fft2.size() / 2 < size)
        bad_arguments(
            "void two_real_fft(const std::vector<float>&, const std::vector<float>&, "
            "std::vector<float>&, std::vector<float>&, unsigned)");

    // One complex transform of data1 + i data2; the two spectra are its
    // conjugate-even and conjugate-odd parts.
    for (std::size_t j = 0; j < size; ++j) {
        fft1[2 * j] = data1[j];
        fft1[2 * j + 1] = data2[j];
    }
    complex_fft(fft1, n, 1);
    float* f1 = fft1.data();
    float* f2 = fft2.data();
    f2[0] = f1[1];
    f1[1] = 0.0f;
    f2[1] = 0.0f;
    for (std::size_t k = 1; k <= size / 2; ++k) {
        const std::size_t j = 2 * k, r = 2 * (size - k);
        const float rep = 0.5f * (f1[j] + f1[r]);
        const float rem = 0.5f * (f1[j] - f1[r]);
        const float aip = 0.5f * (f1[j + 1] + f1[r + 1]);
        const float aim = 0.5f * (f1[j + 1] - f1[r + 1]);
        f1[j] = rep;
        f1[j + 1] = aim;
        f1[r] = rep;
        f1[r + 1] = -aim;
        f2[j] = aip;
        f2[j + 1] = -rem;
        f2[r] = aip;
        f2[r + 1] = rem;
    }
}

void correlate(const std::vector<float>& data1, const std::vector<float>& data2, unsigned n,
               std::vector<float>& ans)
{
    const std::size_t size = n;
    if (size < 2 || !power_of_two(size) || data1.size() < size || data2.size() < size ||
        ans.size() / 2 < size)
        bad_arguments(
            "void correlate(const std::vector<float>&, const std::vector<float>&, unsigned, "
            "std::vector<float>&)");

    std::vector<float> work(2 * size);
    two_real_fft(data1, data2, work, ans, n);
    const double half = static_cast<double>(size / 2);
    for (std::size_t i = 0; i <= size; i += 2) {
        // First spectrum times the conjugate of the second, scaled by 2/n.
        const double re = ans[i];
        const double im = ans[i + 1];
        ans[i] = static_cast<float>((work[i] * re + work[i + 1] * im) / half);
        ans[i + 1] = static_cast<float>((work[i + 1] * re - work[i] * im) / half);
    }
    ans[1] = ans[size];
    real_fft(ans, n, -1);
}

int max_correlation_lag(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        throw std::runtime_error("Unequal lenghts");
    std::size_t padded = 2;
    while (padded < a.size())
        padded *= 2;
    if (padded > (std::size_t(1) << 30))
        bad_arguments("int max_correlation_lag(const std::vector<float>&, const std::vector<float>&)");

    std::vector<float> pa(a), pb(b);
    pa.resize(padded, 0.0f);
    pb.resize(padded, 0.0f);
    std::vector<float> ans(2 * padded);
    correlate(pb, pa, static_cast<unsigned>(padded), ans);
    ans.resize(padded);
    const int index = fft_peak(ans, 0, INT_MAX).second;
    const int n = static_cast<int>(padded);
    return index < n / 2 ? index : index - n;
}

std::pair<float, int> fft_peak(const std::vector<float>& values, int from, int to)
{
    const std::size_t lo = from < 0 ? 0 : static_cast<std::size_t>(from);
    const std::size_t hi = to < 0 ? 0 : std::min(values.size(), static_cast<std::size_t>(to));
    if (lo >= hi)
        bad_arguments("std::pair<float, int> fft_peak(const std::vector<float>&, int, int)");
    std::size_t best = lo;
    for (std::size_t i = lo + 1; i < hi; ++i)
        if (values[i] > values[best])
            best = i;
    return {values[best], static_cast<int>(best)};
}

void convlv(const std::vector<float>& data, const std::vector<float>& respns, const int& isign,
            const bool& in_frequency_domain, std::vector<float>& ans)
{
    const std::size_t n = data.size();
    const std::size_t m = respns.size();
    if (n < 2 || !power_of_two(n) || n > UINT_MAX || m % 2 == 0 || m > n || ans.size() < n ||
        (!in_frequency_domain && ans.size() != n))
        bad_arguments(kConvlvSignature);

    // The response in wrap-around order, spread over n samples.
    std::vector<float> work(n, 0.0f);
    work[0] = respns[0];
    for (std::size_t i = 1; i < (m + 1) / 2; ++i) {
        work[i] = respns[i];
        work[n - i] = respns[m - i];
    }
    std::copy(data.begin(), data.end(), ans.begin());
    const unsigned size = static_cast<unsigned>(n);
    if (!in_frequency_domain)
        real_fft(ans, size, 1);
    real_fft(work, size, 1);

    const double half = static_cast<double>(n / 2);
    if (isign == 1) {
        for (std::size_t i = 2; i < n; i += 2) {
            const double re = ans[i];
            const double im = ans[i + 1];
            ans[i] = static_cast<float>((re * work[i] - im * work[i + 1]) / half);
            ans[i + 1] = static_cast<float>((im * work[i] + re * work[i + 1]) / half);
        }
        ans[0] = static_cast<float>(static_cast<double>(ans[0]) * work[0] / half);
        ans[1] = static_cast<float>(static_cast<double>(ans[1]) * work[1] / half);
    } else if (isign == -1) {
        for (std::size_t i = 2; i < n; i += 2) {
            const double mag2 = static_cast<double>(work[i]) * work[i] +
                                static_cast<double>(work[i + 1]) * work[i + 1];
            if (mag2 == 0.0)
                throw std::runtime_error("Deconvolving at response zero in convlv");
            const double re = ans[i];
            const double im = ans[i + 1];
            ans[i] = static_cast<float>((re * work[i] + im * work[i + 1]) / mag2 / half);
            ans[i + 1] = static_cast<float>((im * work[i] - re * work[i + 1]) / mag2 / half);
        }
        if (work[0] == 0.0f || work[1] == 0.0f)
            throw std::runtime_error("Deconvolving at response zero in convlv");
        ans[0] = static_cast<float>(static_cast<double>(ans[0]) / work[0] / half);
        ans[1] = static_cast<float>(static_cast<double>(ans[1]) / work[1] / half);
    } else {
        throw std::runtime_error("No meaning for isign in convlv");
    }
    if (!in_frequency_domain)
        real_fft(ans, size, -1);
}

void savgol(std::vector<float>& c, const int& nl, const int& nr, const int& ld, const int& m)
{
    if (nl < 0 || nr < 0 || ld > m || ld < 0 || m < 0 ||
        static_cast<long long>(nl) + nr < m || static_cast<long long>(nl) + nr >= INT_MAX)
        throw std::runtime_error("bad args in savgol");

    // Normal equations of the fit: element (i, j) is the sum of k^(i+j) over
    // the window; it depends on i + j only.
    const std::size_t order = static_cast<std::size_t>(m) + 1;
    std::vector<std::vector<float> > normal(order, std::vector<float>(order));
    for (std::size_t ipj = 0; ipj <= 2 * static_cast<std::size_t>(m); ++ipj) {
        double sum = 0.0;
        for (int k = -nl; k <= nr; ++k)
            sum += mathcheck::pow(static_cast<double>(k), static_cast<double>(ipj));
        const float value = static_cast<float>(sum);
        for (std::size_t i = ipj > static_cast<std::size_t>(m) ? ipj - m : 0; i <= ipj && i < order; ++i)
            normal[i][ipj - i] = value;
    }
    const LUdcmp lu(normal);
    std::vector<float> b(order, 0.0f);
    b[static_cast<std::size_t>(ld)] = 1.0f;
    lu.solve(b, b);

    // Coefficient of point k is the fitted polynomial's ld-th coefficient
    // contribution, stored at (np - k) mod np.
    const std::size_t np = static_cast<std::size_t>(nl) + static_cast<std::size_t>(nr) + 1;
    std::vector<float> coefficients(np);
    for (int k = -nl; k <= nr; ++k) {
        double sum = b[0];
        double power = 1.0;
        for (std::size_t j = 1; j < order; ++j) {
            power *= k;
            sum += b[j] * power;
        }
        coefficients[k <= 0 ? static_cast<std::size_t>(-static_cast<long long>(k)) : np - k] =
            static_cast<float>(sum);
    }
    c.swap(coefficients);
}
