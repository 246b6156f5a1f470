/*
 * Implements the bin reduction and the float extreme scans. Init sizes the bins, Add or AddToBin
 * fills them, and StartRead followed by repeated Read returns four points per filled bin in bin
 * order. The scans seed their extremes with element 0 and, under SSE2, take whole blocks of eight
 * in vector lanes before finishing the tail one value at a time.
 */
#include "components/SimpleReduction.h"

#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "components/GraphGuard.h"

void TSimpleReduction::Init(long double XMin, long double XMax, int NPoints)
{
    LogGuarded("TSimpleReduction.Init", [&] {
        FXMin = XMin;
        FXMax = XMax;
        // A negative bin count becomes 0, which makes Add throw.
        FNPoints = NPoints < 0 ? 0 : NPoints;
        FYMin = 2147483647.0L;
        FYMax = -2147483647.0L;
        FPoints = 0;
        const auto n = static_cast<std::size_t>(FNPoints);
        // Storage is reallocated only when the bin count changes; with the same count the bins
        // keep their FHereBefore flags, which Reset clears.
        if (FHereBefore.size() != n) {
            FY.resize(4 * n, 0.0L);
            FX.resize(n, 0.0L);
            FHereBefore.resize(n, false);
        }
    });
}

void TSimpleReduction::Reset()
{
    // Only the filled flags are cleared: the point count and the y extremes stay until Init.
    LogGuarded("TSimpleReduction.Reset", [&] { FHereBefore.assign(FHereBefore.size(), false); });
}

void TSimpleReduction::Add(long double X, long double Y)
{
    LogGuarded("TSimpleReduction.Add", [&] {
        if (FNPoints <= 0)
            throw std::logic_error("Reduction has no bins");
        int b = 0;
        if (X >= FXMax) {
            b = FNPoints - 1;
        } else if (X < FXMin) {
            b = 0;
        } else if (X >= FXMin) {
            // Example: XMin 0, XMax 10, 5 bins, X 3.7 gives trunc(3.7 / 10 * 5) = trunc(1.85) =
            // bin 1.
            const long double t = std::trunc((X - FXMin) / (FXMax - FXMin) * FNPoints);
            // Rounding can lift a sample just below XMax onto the bin count.
            b = t >= FNPoints ? FNPoints - 1 : static_cast<int>(t);
        } else {
            // Only a NaN fails all three comparisons above.
            throw std::invalid_argument("X is not a number");
        }
        AddToBin(b, X, Y);
    });
}

void TSimpleReduction::AddToBin(int Bin, long double X, long double Y)
{
    // A bin out of range is dropped without counting the sample.
    if (Bin < 0 || Bin >= FNPoints)
        return;
    const auto b = static_cast<std::size_t>(Bin);
    long double* bin = &FY[4 * b];
    if (!FHereBefore[b]) {
        FHereBefore[b] = true;
        FX[b] = X;
        // A bin's first sample sets all four values and its x; later samples change only the max,
        // min and last.
        bin[0] = bin[1] = bin[2] = bin[3] = Y;
    } else {
        if (Y > bin[1])
            bin[1] = Y;
        if (Y < bin[2])
            bin[2] = Y;
        bin[3] = Y;
    }
    ++FPoints;
    if (Y < FYMin)
        FYMin = Y;
    if (Y > FYMax)
        FYMax = Y;
}

void TSimpleReduction::StartRead()
{
    // Stage 4 makes the first Read move to the first filled bin.
    FReadPoint = -1;
    FReadStage = 4;
}

bool TSimpleReduction::Read(long double& X, long double& Y)
{
    // After four reads of a bin, skip to the next filled one; false once past the last bin.
    if (FReadStage >= 4) {
        do {
            ++FReadPoint;
        } while (FReadPoint < FNPoints && !FHereBefore[static_cast<std::size_t>(FReadPoint)]);
        if (FReadPoint >= FNPoints)
            return false;
        FReadStage = 0;
    }
    const auto b = static_cast<std::size_t>(FReadPoint);
    X = FX[b];
    // Stages 0 to 3 give first, max, min and last, all with the bin's first x.
    Y = FY[4 * b + static_cast<std::size_t>(FReadStage)];
    ++FReadStage;
    return true;
}

namespace {

// A value taken in by the sequential rule: a later value replaces only when
// strictly greater or smaller.
inline void Follow(float Y, float& Max, float& Min)
{
    Max = Y > Max ? Y : Max;
    Min = Y < Min ? Y : Min;
}

#if defined(__SSE2__)
// Eight lanes that each follow the sequential rule (maxps gives a > b ? a :
// b, the bin's own comparison) and are merged in lane order; the compiler
// does not vectorise the comparison by itself without relaxing NaN
// semantics.  Every user takes values 1, 2, ... eight at a time into lanes
// 0 .. 7, so all give the same extremes to the bit, ties of +0 and -0
// included.
struct Lanes
{
    __m128 mx0, mx1, mn0, mn1;

    explicit Lanes(float First) : mx0(_mm_set1_ps(First)), mx1(mx0), mn0(mx0), mn1(mx0) {}
    void Take(__m128 A, __m128 B)
    {
        // The new values are the first operand, so on ties and NaN the lane keeps what it had, as
        // Follow does.
        mx0 = _mm_max_ps(A, mx0);
        mx1 = _mm_max_ps(B, mx1);
        mn0 = _mm_min_ps(A, mn0);
        mn1 = _mm_min_ps(B, mn1);
    }
    void Merge(float& Max, float& Min) const
    {
        alignas(16) float mx[8];
        alignas(16) float mn[8];
        _mm_store_ps(mx, mx0);
        _mm_store_ps(mx + 4, mx1);
        _mm_store_ps(mn, mn0);
        _mm_store_ps(mn + 4, mn1);
        for (int k = 0; k < 8; ++k) {
            Max = mx[k] > Max ? mx[k] : Max;
            Min = mn[k] < Min ? mn[k] : Min;
        }
    }
};
#endif

}  // namespace

void FloatExtremes(const float* Y, std::size_t N, float& Max, float& Min)
{
    Max = Min = Y[0];
    std::size_t i = 1;
#if defined(__SSE2__)
    // N >= 9 guarantees one full block of eight after Y[0]; e.g. N 20 takes 1 to 16 in lanes and
    // 17 to 19 in the loop below.
    if (N >= 9) {
        Lanes lanes(Y[0]);
        for (; i + 8 <= N; i += 8)
            lanes.Take(_mm_loadu_ps(Y + i), _mm_loadu_ps(Y + i + 4));
        lanes.Merge(Max, Min);
    }
#endif
    for (; i < N; ++i)
        Follow(Y[i], Max, Min);
}

void DifferenceExtremes(const float* A, const float* B, float* D, std::size_t N, float& BMax, float& BMin,
                        float& DMax, float& DMin)
{
    D[0] = A[0] - B[0];
    BMax = BMin = B[0];
    DMax = DMin = D[0];
    std::size_t i = 1;
#if defined(__SSE2__)
    if (N >= 9) {
        Lanes b(B[0]);
        Lanes d(D[0]);
        for (; i + 8 <= N; i += 8) {
            const __m128 b0 = _mm_loadu_ps(B + i);
            const __m128 b1 = _mm_loadu_ps(B + i + 4);
            const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(A + i), b0);
            const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(A + i + 4), b1);
            // The block's differences are stored as well as scanned, so D is complete after the
            // scalar tail.
            _mm_storeu_ps(D + i, d0);
            _mm_storeu_ps(D + i + 4, d1);
            b.Take(b0, b1);
            d.Take(d0, d1);
        }
        b.Merge(BMax, BMin);
        d.Merge(DMax, DMin);
    }
#endif
    for (; i < N; ++i) {
        D[i] = A[i] - B[i];
        Follow(B[i], BMax, BMin);
        Follow(D[i], DMax, DMin);
    }
}
