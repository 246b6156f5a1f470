#ifndef TVX_COMPONENTS_SIMPLE_REDUCTION_H
#define TVX_COMPONENTS_SIMPLE_REDUCTION_H

#include <cstddef>
#include <vector>

// Reduces any number of (x, y) samples to at most four points per bin: the
// first, largest, smallest and last y, all at the x of the bin's first
// sample.  Drawn as one polyline that is a vertical stroke per bin joined to
// its neighbours, so no peak is lost however dense the signal.
class TSimpleReduction
{
public:
    void Init(long double XMin, long double XMax, int NPoints);
    void Reset();
    void Add(long double X, long double Y);
    void StartRead();
    bool Read(long double& X, long double& Y);

    // The graph bins by pixel column itself; this is Add once the bin is known.
    void AddToBin(int Bin, long double X, long double Y);

    long double YMin() const { return FYMin; }
    long double YMax() const { return FYMax; }
    int Points() const { return FPoints; }
    int NPoints() const { return FNPoints; }

private:
    std::vector<long double> FY;  // first, max, min, last per bin
    std::vector<long double> FX;
    std::vector<bool> FHereBefore;
    long double FXMin = 0;
    long double FXMax = 0;
    int FNPoints = 0;
    int FPoints = 0;
    int FReadPoint = -1;
    int FReadStage = 4;
    long double FYMin = 2147483647.0L;
    long double FYMax = -2147483647.0L;
};

// Largest and smallest of n > 0 floats, with the sequential rule of a bin
// (a later value replaces only when strictly greater or smaller), so a NaN
// counts only when it comes first.
void FloatExtremes(const float* Y, std::size_t N, float& Max, float& Min);

// D = A - B for n > 0 floats, with the FloatExtremes of B and of D: one pass
// over memory where the difference and two extremes would take three.
void DifferenceExtremes(const float* A, const float* B, float* D, std::size_t N, float& BMax, float& BMin,
                        float& DMax, float& DMin);

// For a run of equally spaced samples x_i = X0 + i * DX, appends to Xs/Ys the
// four points (x of first; first, max, min, last) of every column the run
// covers.  Column(i) must be monotone in i, as a pixel column of an
// equally spaced x is.  Each column's sample range is found by a galloping
// search, so the cost is one pass over the floats plus a few probes a column,
// and what is appended does not grow with the number of samples.
template <class ColumnOf>
void ReduceRunByColumn(double X0, double DX, const float* Y, std::size_t N,
                       ColumnOf&& Column, std::vector<double>& Xs,
                       std::vector<double>& Ys)
{
    std::size_t i = 0;
    std::size_t step = 1;
    while (i < N) {
        const int c = Column(i);
        std::size_t lo = i;  // Column(lo) == c
        std::size_t hi = N;  // N, or the first index found outside c
        for (;;) {
            const std::size_t probe = lo + step;
            if (probe >= N)
                break;
            if (Column(probe) != c) {
                hi = probe;
                break;
            }
            lo = probe;
            step *= 2;
        }
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (Column(mid) == c)
                lo = mid;
            else
                hi = mid;
        }
        const std::size_t end = lo + 1;
        float mx = 0;
        float mn = 0;
        FloatExtremes(Y + i, end - i, mx, mn);
        const double x = X0 + static_cast<double>(i) * DX;
        const double first = Y[i];
        Xs.insert(Xs.end(), {x, x, x, x});
        Ys.insert(Ys.end(), {first, double(mx), double(mn), double(Y[end - 1])});
        step = end - i > 1 ? end - i : 1;  // the next column is about as wide
        i = end;
    }
}

#endif
