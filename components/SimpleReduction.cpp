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
        FNPoints = NPoints < 0 ? 0 : NPoints;
        FYMin = 2147483647.0L;
        FYMax = -2147483647.0L;
        FPoints = 0;
        const auto n = static_cast<std::size_t>(FNPoints);
        if (FHereBefore.size() != n) {
            FY.resize(4 * n, 0.0L);
            FX.resize(n, 0.0L);
            FHereBefore.resize(n, false);
        }
    });
}

void TSimpleReduction::Reset()
{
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
            const long double t = std::trunc((X - FXMin) / (FXMax - FXMin) * FNPoints);
            // Rounding can lift a sample just below XMax onto the bin count.
            b = t >= FNPoints ? FNPoints - 1 : static_cast<int>(t);
        } else {
            throw std::invalid_argument("X is not a number");
        }
        AddToBin(b, X, Y);
    });
}

void TSimpleReduction::AddToBin(int Bin, long double X, long double Y)
{
    if (Bin < 0 || Bin >= FNPoints)
        return;
    const auto b = static_cast<std::size_t>(Bin);
    long double* bin = &FY[4 * b];
    if (!FHereBefore[b]) {
        FHereBefore[b] = true;
        FX[b] = X;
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
    FReadPoint = -1;
    FReadStage = 4;
}

bool TSimpleReduction::Read(long double& X, long double& Y)
{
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
    Y = FY[4 * b + static_cast<std::size_t>(FReadStage)];
    ++FReadStage;
    return true;
}

void FloatExtremes(const float* Y, std::size_t N, float& Max, float& Min)
{
    // Lanes each follow the sequential rule (maxps gives a > b ? a : b, the
    // bin's own comparison), and so does merging them; the compiler does not
    // vectorise the comparison by itself without relaxing NaN semantics.
    Max = Min = Y[0];
    std::size_t i = 1;
#if defined(__SSE2__)
    if (N >= 9) {
        __m128 mx0 = _mm_set1_ps(Y[0]);
        __m128 mx1 = mx0;
        __m128 mn0 = mx0;
        __m128 mn1 = mx0;
        for (; i + 8 <= N; i += 8) {
            const __m128 a = _mm_loadu_ps(Y + i);
            const __m128 b = _mm_loadu_ps(Y + i + 4);
            mx0 = _mm_max_ps(a, mx0);
            mx1 = _mm_max_ps(b, mx1);
            mn0 = _mm_min_ps(a, mn0);
            mn1 = _mm_min_ps(b, mn1);
        }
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
#endif
    for (; i < N; ++i) {
        Max = Y[i] > Max ? Y[i] : Max;
        Min = Y[i] < Min ? Y[i] : Min;
    }
}
