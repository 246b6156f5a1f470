/*
 * Keeps a sampled curve as parallel abscissa and ordinate vectors and evaluates it through an
 * interpolator from math/Interp. init_interp builds that interpolator on first use and release
 * drops it. Because it refers to x_ and y_, assignment, demarshal, scale and resample each call
 * release, so the next y(), integral() or resample() rebuilds it on the current samples. Outside
 * the sampled range y() applies its own end rules, and integral() sums trapezoids over the stored
 * samples.
 */
#include "tvx/signals/tvx_interpolating_vector.h"

#include <cmath>
#include <stdexcept>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"

// For example, 3 values with step 0.5 and start 10 get x = {10, 10.5, 11}.
TVX_Interpolating_Vector::TVX_Interpolating_Vector(const std::vector<float>& y, const float& step,
                                                   const float& start)
    : y_(y), step_(step), start_(start)
{
    x_.resize(y_.size());
    for (size_t i = 0; i < x_.size(); ++i)
        x_[i] = static_cast<float>(i) * step_ + start_;
}

// step_ keeps its default of 1 and start_ is the first abscissa, so the zero-step check in y()
// passes.
TVX_Interpolating_Vector::TVX_Interpolating_Vector(const std::vector<float>& x,
                                                   const std::vector<float>& y,
                                                   const int32_t& type)
    : y_(y), x_(x), start_(x.empty() ? 0.0f : x.front()), type_(type)
{
}

TVX_Interpolating_Vector::TVX_Interpolating_Vector(const std::vector<float>& x,
                                                   const std::vector<float>& y, const float& yp1,
                                                   const float& ypn)
    : y_(y), x_(x), start_(x.empty() ? 0.0f : x.front()), yp1_(yp1), ypn_(ypn), type_(1)
{
}

// The interpolator is not copied: it starts empty and is built on the copy's own vectors when
// first needed.
TVX_Interpolating_Vector::TVX_Interpolating_Vector(const TVX_Interpolating_Vector& other)
    : TVX_Object_Class(other),
      y_(other.y_),
      x_(other.x_),
      step_(other.step_),
      start_(other.start_),
      yp1_(other.yp1_),
      ypn_(other.ypn_),
      type_(other.type_)
{
}

TVX_Interpolating_Vector& TVX_Interpolating_Vector::operator=(const TVX_Interpolating_Vector& other)
{
    if (this != &other) {
        TVX_Object::operator=(other);
        y_ = other.y_;
        step_ = other.step_;
        start_ = other.start_;
        x_ = other.x_;
        yp1_ = other.yp1_;
        ypn_ = other.ypn_;
        type_ = other.type_;
        // The held interpolator was built on the previous samples, so it is dropped and rebuilt on
        // demand.
        release();
    }
    return *this;
}

bool TVX_Interpolating_Vector::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, step_);
    ::marshal(cdr, start_);
    ::marshal(cdr, y_);
    ::marshal(cdr, x_);
    ::marshal(cdr, static_cast<uint32_t>(type_));
    ::marshal(cdr, yp1_);
    return ::marshal(cdr, ypn_);
}

void TVX_Interpolating_Vector::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // Dropped first because the vectors it refers to are about to be replaced.
    release();
    ::demarshal(cdr, step_, version);
    ::demarshal(cdr, start_, version);
    ::demarshal(cdr, y_, version);
    // Streams before version 18 carry only step, start and values, so the grid is rebuilt from
    // them and type_ is left as it was.
    bool rebuild_grid = version < 18;
    if (version >= 18) {
        uint32_t type = 0;
        ::demarshal(cdr, x_, version);
        ::demarshal(cdr, type, version);
        type_ = static_cast<int32_t>(type);
        // Stored abscissas are kept: type-0 tables built from explicit
        // abscissas (the time factors keyed by date) must evaluate where
        // they were sampled.  Only a missing or mismatched set is rebuilt.
        rebuild_grid = x_.size() != y_.size();
    }
    if (version >= 24) {
        ::demarshal(cdr, yp1_, version);
        ::demarshal(cdr, ypn_, version);
    } else {
        // Streams before version 24 carry no end slopes, so both slopes take no_slope.
        yp1_ = ypn_ = no_slope;
    }
    if (rebuild_grid) {
        x_.resize(y_.size());
        for (size_t i = 0; i < x_.size(); ++i)
            x_[i] = static_cast<float>(i) * step_ + start_;
    }
}

void TVX_Interpolating_Vector::init_interp()
{
    if (interpolator_)
        return;
    if (type_ == 0)
        interpolator_ = std::make_unique<Interp::Linear>(x_, y_);
    else if (type_ == 1)
        interpolator_ = std::make_unique<Interp::Spline>(x_, y_, static_cast<double>(yp1_),
                                                         static_cast<double>(ypn_));
}

float TVX_Interpolating_Vector::y(const float& x, const bool& extrapolate, const bool& hold)
{
    // A zero step or an empty curve throws for any x, inside or outside the range.
    if (step_ == 0.0f || y_.empty())
        throw std::range_error("TVX_Interpolating_Vector::y()");
    if (in_range(x)) {
        // Built only when needed, so that a one-sample spline still
        // extrapolates with its single ordinate.
        init_interp();
        if (!interpolator_)
            throw std::range_error("TVX_Interpolating_Vector::y()");
        return static_cast<float>(interpolator_->interp(x));
    }
    if (!extrapolate)
        return 0.0f;
    const size_t n = y_.size();
    // Below the range, y() extends the line through the first two samples or, with hold or a
    // single sample, returns the first value. Above it, y() does the same with the last two
    // samples. For example, x = {0, 1} and y = {2, 4} at x = -1 give 2 + (-1) * 2 / 1 = 0, or 2
    // with hold.
    if (x < x_[0]) {
        if (n == 1 || hold)
            return y_[0];
        return y_[0] + (x - x_[0]) * (y_[1] - y_[0]) / (x_[1] - x_[0]);
    }
    if (n == 1 || hold)
        return y_[n - 1];
    return y_[n - 2] + (x - x_[n - 2]) * (y_[n - 1] - y_[n - 2]) / (x_[n - 1] - x_[n - 2]);
}

float TVX_Interpolating_Vector::integral(const bool& absolute, const Intrvl<float>& within)
{
    // With fewer than two samples the result is 0, and the interval is not looked at.
    if (y_.size() < 2)
        return 0.0f;
    init_interp();
    size_t from = 0, to = y_.size();
    // An interval with both ends 0 means the whole sampled range.
    if (within.l() != 0.0f || within.r() != 0.0f) {
        if (!interpolator_)
            throw std::range_error("TVX_Interpolating_Vector::integral()");
        // As the measuring system sums it: from the bracket holding l up to,
        // not including, the bracket holding r.
        from = static_cast<size_t>(interpolator_->locate(within.l()));
        to = static_cast<size_t>(interpolator_->locate(within.r()));
    }
    // Trapezoids cover x[from] to x[to - 1]. Over the whole range, x = {0, 1, 2} and y = {0, 2, 2}
    // give 1 + 2 = 3.
    float sum = 0.0f;
    for (size_t i = from + 1; i < to; ++i)
        sum += (x_[i] - x_[i - 1]) * (y_[i] + y_[i - 1]) * 0.5f;
    // The absolute value is taken of the total, so parts above and below zero cancel first.
    return absolute ? std::fabs(sum) : sum;
}

float TVX_Interpolating_Vector::scale_integral(const float& target, const bool& absolute,
                                               const Intrvl<float>& within)
{
    const float current = integral(absolute, within);
    // A zero integral has no factor that reaches the target.
    if (current == 0.0f)
        throw std::range_error("TVX_Interpolating_Vector::scale_integral()");
    // The returned value is the integral before scaling.
    scale(target / current);
    return current;
}

void TVX_Interpolating_Vector::scale(const float& factor)
{
    for (float& v : y_)
        v *= factor;
    release();
}

void TVX_Interpolating_Vector::resample(const unsigned& n)
{
    if (y_.empty() || step_ == 0.0f || n < 2)
        throw std::range_error("TVX_Interpolating_Vector::resample()");
    init_interp();
    // The new step spreads n points over the span: a span of 10 with n = 6 gives a step of 2.
    // Inner abscissas count from start_, while the two ends are copied exactly.
    const float new_step = span() / static_cast<float>(n - 1);
    std::vector<float> nx(n), ny(n);
    nx.front() = x_.front();
    ny.front() = y_.front();
    for (unsigned i = 1; i + 1 < n; ++i) {
        nx[i] = static_cast<float>(i) * new_step + start_;
        // Inner values come from the old samples' interpolator, which is released only after the
        // loop.
        ny[i] = y(nx[i], false, false);
    }
    nx.back() = x_.back();
    ny.back() = y_.back();
    release();
    step_ = new_step;
    x_ = std::move(nx);
    y_ = std::move(ny);
}

std::vector<std::pair<float, float> > TVX_Interpolating_Vector::xy_pairs(const float& spacing)
{
    std::vector<std::pair<float, float> > pairs;
    if (spacing == 0.0f) {
        pairs.reserve(y_.size());
        for (size_t i = 0; i < y_.size(); ++i)
            pairs.emplace_back(x_[i], y_[i]);
        return pairs;
    }
    // A tiny or negative spacing would ask for more pairs than any curve
    // needs (or than an integer holds): refuse it like an oversize count.
    const double quotient = static_cast<double>(span()) / spacing;
    if (!(quotient >= 0.0 && quotient <= tvx_cdr::max_length))
        throw std::invalid_argument("TVX_Interpolating_Vector::xy_pairs()");
    // m is trunc(span / spacing), and inner pairs run for s = 1 to m - 2. For example, a span of 1
    // with spacing 0.25 gives m = 4 and pairs at the first x, 0.25, 0.5 and the last x. The end
    // pairs carry y = 0, not curve values. The range check above also refuses NaN, because every
    // comparison with NaN is false.
    const int64_t m = static_cast<int64_t>(quotient);
    pairs.emplace_back(first_x(), 0.0f);
    for (int64_t s = 1; s + 1 < m; ++s) {
        const float at = first_x() + static_cast<float>(s) * spacing;
        pairs.emplace_back(at, y(at, false, false));
    }
    pairs.emplace_back(last_x(), 0.0f);
    return pairs;
}

// Registers the class with the object factory.
TVX_REGISTER_OBJECT(TVX_Interpolating_Vector)
