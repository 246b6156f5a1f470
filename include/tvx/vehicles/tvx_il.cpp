/*
 * Models an influence line as ordinates along a span from a left to a right boundary, with
 * optional supports on each side of a peak, and fits it through a parameterised shape. The
 * constructors set the geometry, then generate_default_il samples a triangle of area 1 on the step
 * grid. knot_parameters checks the knots, builds the position and ordinate knots with their ranges
 * and returns the parameters in a fixed order. apply_parameters must then receive one value per
 * parameter in that same order, and it rebuilds the model points and the interpolated ordinates
 * from them. layout_of is the shared description both methods use to count points per span.
 * demarshal fills fields that older senders lacked with defaults.
 */
#include "tvx/vehicles/tvx_il.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "math/MathCheck.h"
#include "tvx/objects/tvx_intervals_cdr.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"
#include "utils/vectorutils.h"

namespace {

constexpr char knot_text[] = "TVX_IL::knot_parameters()";
constexpr char apply_text[] = "TVX_IL::apply_parameters()";
constexpr double sqrt2 = 1.4142135623731;
// The rounded peak's top lies this many support widths below the apex of
// the unrounded triangle.
constexpr double peak_drop = 2.0 - sqrt2;
// Support widths at or below this are raised to it in knot_parameters, so the peak room and width
// range never collapse to zero.
constexpr float min_support_width = 1e-10f;
// Starting ordinate for outer-span and support-width points; its sign follows the span's parity.
constexpr float first_ordinate = 0.01f;
// Range of the peak height stretch h; 1, the starting value, leaves heights above the circle's
// centre unchanged.
const Intrvl<float> height_range(0.99f, 16.0f);

// Example: a support width of 0.4 gives a peak width range of [0.1, 0.8].
Intrvl<float> width_range(const float& support_width)
{
    return Intrvl<float>(support_width / 4.0f, 2.0f * support_width);
}

// The switch that makes position knot i of n a parameter; the peak (index
// n_left + 1) has switches of its own.
uint32_t position_switch(const size_t& i, const size_t& n_left, const size_t& n)
{
    // Example with n_left = 2 and n_right = 1: n = 6 and the peak is at 3; index 0 is the left
    // boundary, 1 and 2 are left supports, 4 is a right support and 5 is the right boundary.
    if (i == 0)
        return TVX_IL::optimise_left_boundary_position;
    if (i <= n_left)
        return TVX_IL::optimise_left_support_positions;
    if (i + 1 == n)
        return TVX_IL::optimise_right_boundary_position;
    return TVX_IL::optimise_right_support_positions;
}

std::vector<float> fractions_of(const std::vector<float>& opt_points, const unsigned& span,
                                const int32_t& side)
{
    // An opt point encodes its side in its sign, its span in the whole part of its magnitude, and
    // its place in the span in the fraction. Every fraction counts from the span end nearer the
    // peak, so on the left it is flipped to 1 - f to be measured from the span's left end.
    // Example: -1.25 on side -1 lies in span 1 at 0.75. Side 0 yields nothing.
    std::vector<float> out;
    if (side == 0)
        return out;
    for (const float v : opt_points) {
        if (!(side < 0 ? v < 0.0f : v > 0.0f))
            continue;
        const float a = std::fabs(v);
        const float whole = std::floor(a);
        if (static_cast<double>(whole) != static_cast<double>(span))
            continue;
        const float f = a - whole;
        out.push_back(side > 0 ? f : 1.0f - f);
    }
    if (side < 0)
        std::reverse(out.begin(), out.end());
    return out;
}

std::string decimal(const int64_t& value) { return std::to_string(value); }

}  // namespace

// Where the ordinate points of every span lie and how many parameters the
// model has; the one description both knot_parameters and apply_parameters
// follow.
struct TVX_IL::Layout {
    std::vector<std::vector<float> > left;   // fractions of left span j
    std::vector<std::vector<float> > right;  // fractions of right span j
    size_t positions = 0;                    // position parameters
    size_t ordinates = 0;                    // ordinate knots and parameters
};

// Positions count every non-peak knot whose switch is set, plus one for each peak switch that is
// set. Ordinates count every span's fractions plus its support-width points.
TVX_IL::Layout TVX_IL::layout_of(const uint32_t& flags, const std::vector<float>& opt_points,
                                 const size_t& n_left, const size_t& n_right)
{
    Layout out;
    const size_t n = n_left + n_right + 3;
    for (size_t i = 0; i < n; ++i)
        if (i != n_left + 1 && (flags & position_switch(i, n_left, n)))
            ++out.positions;
    for (const uint32_t peak : {optimise_peak_position, optimise_peak_width, optimise_peak_height})
        if (flags & peak)
            ++out.positions;
    // With model_support_width every outer span has a point a support width
    // inside each end, and each peak span one a support width from its
    // support.
    const size_t extra = (flags & model_support_width) ? 1 : 0;
    for (size_t j = 0; j <= n_left; ++j) {
        out.left.push_back(fractions_of(opt_points, static_cast<unsigned>(j), -1));
        // With model_support_width, a peak span (j == 0) adds one point and an outer span two.
        // Example: n_left = 1 and no opt points give 1 + 2 = 3 ordinates on the left.
        out.ordinates += out.left.back().size() + (j == 0 ? extra : 2 * extra);
    }
    for (size_t j = 0; j <= n_right; ++j) {
        out.right.push_back(fractions_of(opt_points, static_cast<unsigned>(j), 1));
        out.ordinates += out.right.back().size() + (j == 0 ? extra : 2 * extra);
    }
    return out;
}

bool TVX_IL_Knot::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, x);
    ::marshal(cdr, y);
    ::marshal(cdr, x_range.l());
    ::marshal(cdr, x_range.r());
    ::marshal(cdr, y_range.l());
    return ::marshal(cdr, y_range.r());
}

void TVX_IL_Knot::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // The four interval ends are read in the order marshal writes them: x_range left and right,
    // then y_range left and right.
    float ends[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ::demarshal(cdr, x, version);
    ::demarshal(cdr, y, version);
    for (float& e : ends)
        ::demarshal(cdr, e, version);
    x_range = Intrvl<float>(ends[0], ends[1]);
    y_range = Intrvl<float>(ends[2], ends[3]);
}

TVX_IL::TVX_IL()
{
    peak_half_span_ = enclosing_half_span();
    generate_default_il();
}

TVX_IL::TVX_IL(const float& left_boundary, const float& length, const float& step,
               const uint32_t& flags, const uint32_t& interp_method)
    : left_boundary_(left_boundary),
      right_boundary_(left_boundary + length),
      step_(step),
      flags_(flags),
      interp_method_(interp_method)
{
    peak_half_span_ = enclosing_half_span();
    generate_default_il();
}

TVX_IL::TVX_IL(const float& left_boundary, const std::set<float>& left_supports,
               const float& peak_position, const std::set<float>& right_supports,
               const float& right_boundary, const float& step, const float& support_width,
               const uint32_t& flags, const uint32_t& interp_method,
               const float& left_derivative, const float& right_derivative)
    : left_boundary_(left_boundary),
      left_supports_(left_supports),
      peak_position_(peak_position),
      right_supports_(right_supports),
      right_boundary_(right_boundary),
      step_(step),
      support_width_(support_width),
      flags_(flags),
      interp_method_(interp_method),
      left_derivative_(left_derivative),
      right_derivative_(right_derivative)
{
    peak_half_span_ = enclosing_half_span();
    generate_default_il();
}

// Half the distance between the supports next to the peak, or the boundaries when a side has none.
// Example: left {-2, -1} and right {1.5} give (1.5 - (-1)) / 2 = 1.25.
float TVX_IL::enclosing_half_span() const
{
    const float left = left_supports_.empty() ? left_boundary_ : *left_supports_.rbegin();
    const float right = right_supports_.empty() ? right_boundary_ : *right_supports_.begin();
    return (right - left) / 2.0f;
}

void TVX_IL::generate_default_il()
{
    static constexpr char text[] = "TVX_IL::generate_default_il()";
    const float lb = left_boundary_;
    const float rb = right_boundary_;
    // Written as negated comparisons so that NaN ends or a NaN step also fail.
    if (!(lb < rb) || !std::isfinite(lb) || !std::isfinite(rb) || !(step_ > 0.0f) ||
        !std::isfinite(step_))
        throw std::invalid_argument(text);
    // Ends rounded to the nearest multiple of the step, halves away from 0.
    const auto nearest = [&](const float& b) {
        const double k = std::trunc(std::fabs(static_cast<double>(b)) / step_ + 0.5);
        return b < 0.0f ? -k : k;
    };
    const double i0 = nearest(lb);
    // Continuing the example with rb = 0.74: nearest is 7, so count = 7 - (-3) + 1 = 11 samples.
    const double count = nearest(rb) - i0 + 1.0;
    // A stored line could not be read back with more samples.
    if (count > static_cast<double>(tvx_cdr::max_length))
        throw std::invalid_argument(text);
    // The apex sits at the peak position only when the boundaries straddle 0; otherwise it is at
    // their midpoint. The apex height 2 / (rb - lb) gives the triangle an area of 1.
    const float apex = lb * rb < 0.0f ? peak_position_ : (lb + rb) / 2.0f;
    const std::vector<float> knots_x{lb, apex, rb};
    const std::vector<float> knots_y{0.0f, 2.0f / (rb - lb), 0.0f};
    std::vector<float> y(count > 0.0 ? static_cast<size_t>(count) : 0, 0.0f);
    // Sampled at the multiples of the step counted from 0 but stored from
    // the left boundary on, so an off-grid boundary shifts the shape by less
    // than half a step; weights computed with the default line depend on
    // exactly this shape.
    for (size_t k = 1; k + 1 < y.size(); ++k)
        y[k] = vu::irregular_interpolation(static_cast<float>(i0 + static_cast<double>(k)) * step_,
                                           knots_x, knots_y);
    ordinates_ = TVX_Interpolating_Vector(y, step_, lb);
}

float TVX_IL::value_at(const float& x) { return ordinates_.y(x, false, false); }

std::string TVX_IL::file_name() const
{
    if (!stored_file_name_.empty())
        return stored_file_name_;
    if (timestamp_.sec() == 0 && timestamp_.usec() == 0)
        return TVX_Object::file_name();
    // Interval and lane print 1-based. Widening to int64_t comes before adding 1, so a lane_ of -1
    // (no lane) prints 0.
    return timestamp_.to_string("-", true) + "_" + decimal(int64_t{interval_} + 1) + "_" +
           decimal(int64_t{lane_} + 1) + "." + class_name();
}

void TVX_IL::set_file_name(const std::string& name)
{
    stored_file_name_ = Convert::strip_extension(name) + "." + class_name();
}

void TVX_IL::reset()
{
    // Keeps the step and start of the ordinates, and leaves the boundaries, peak, flags and opt
    // points as they are.
    ordinates_ = TVX_Interpolating_Vector(std::vector<float>(), ordinates_.step(), ordinates_.start());
    left_supports_.clear();
    right_supports_.clear();
    position_knots_.clear();
    ordinate_knots_.clear();
    model_points_.clear();
    timestamp_ = Timestamp(0, 0);
    interval_ = 0;
    lane_ = -1;
}

std::vector<TVX_IL::Point> TVX_IL::points(const float& step) { return ordinates_.xy_pairs(step); }

std::vector<TVX_IL::Point> TVX_IL::model_point_pairs() const
{
    return std::vector<Point>(model_points_.begin(), model_points_.end());
}

float TVX_IL::integral(const bool& absolute, const Intrvl<float>& range)
{
    return ordinates_.integral(absolute, range);
}

void TVX_IL::normalise(const float& target, const bool& absolute, const Intrvl<float>& range)
{
    const float before = ordinates_.scale_integral(target, absolute, range);
    // The factor the ordinates were scaled by, so that the model points stay
    // on the curve drawn through them.
    const float factor = target / before;
    std::set<Point> scaled;
    for (const Point& p : model_points_)
        scaled.emplace(p.first, p.second * factor);
    model_points_ = std::move(scaled);
}

std::string TVX_IL::label(const bool& iso) const
{
    const std::string interval = decimal(int64_t{interval_} + 1);
    const std::string lane = decimal(int64_t{lane_} + 1);
    // Both forms carry the 1-based interval and lane: tab-separated after an ISO time with Z, or
    // comma-separated.
    if (iso)
        return timestamp_.to_string("-", "T", ":", true, ".") + "Z\t" + interval + "\t" + lane;
    return timestamp_.to_string(",", true) + "," + interval + "," + lane;
}

std::vector<float> TVX_IL::opt_fractions(const unsigned& span, const int32_t& side) const
{
    return fractions_of(opt_points_, span, side);
}

double TVX_IL::checked_sqrt(const double& x) { return mathcheck::sqrt(x); }

double TVX_IL::checked_asin(const double& x) { return mathcheck::asin(x); }

std::vector<TVX_IL::Parameter> TVX_IL::knot_parameters(const uint32_t& flags_in,
                                                      const std::vector<float>& opt_points)
{
    uint32_t flags = flags_in;
    // Any switch that shapes the peak implies the rounded peak model.
    if (flags & (optimise_peak_width | optimise_peak_height | model_peak_edge))
        flags |= model_peak;
    const bool mp = (flags & model_peak) != 0;
    const bool msw = (flags & model_support_width) != 0;
    const size_t n_left = left_supports_.size();
    const size_t n_right = right_supports_.size();
    const size_t n = n_left + n_right + 3;
    const size_t ip = n_left + 1;

    std::vector<TVX_IL_Knot> knots;
    knots.reserve(n);
    const auto add_position = [&](const float& x) {
        knots.emplace_back(x, 0.0f, Intrvl<float>(), Intrvl<float>());
    };
    add_position(left_boundary_);
    for (const float s : left_supports_)
        add_position(s);
    add_position(peak_position_);
    for (const float s : right_supports_)
        add_position(s);
    add_position(right_boundary_);
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(knots[i].x) || (i > 0 && !(knots[i - 1].x < knots[i].x)))
            throw std::invalid_argument(knot_text);

    // Example with supports at -1 and 1 around the peak and L = 0.5: S = 1, M = 1 - 0.5 × 0.5858 ≈
    // 0.707, and H = 0.5.
    const float L = support_width_ <= min_support_width ? min_support_width : support_width_;
    const float S = (knots[ip + 1].x - knots[ip - 1].x) / 2.0f;
    const float M = mp ? static_cast<float>(S - L * peak_drop) : S;
    const float H = mp ? S - L : S;
    // Every span must leave room for the rounded peak and the points kept a
    // support width from the supports, or the model's points fall out of
    // order.
    const float peak_room = mp ? L : 0.0f;
    const float support_room = msw ? L : 0.0f;
    // Each peak span must exceed the peak room plus the support room; with the example above and
    // model_support_width set, each span of 1 must exceed 0.5 + 0.5, so it fails.
    if (!(M > 0.0f) || !(H > 0.0f) ||
        !(knots[ip].x - knots[ip - 1].x - peak_room - support_room > 0.0f) ||
        !(knots[ip + 1].x - knots[ip].x - peak_room - support_room > 0.0f))
        throw std::invalid_argument(knot_text);
    // Outer spans need more than two support widths, for a point a support width inside each end.
    for (size_t i = 0; i + 1 < n; ++i)
        if (i != ip - 1 && i != ip && !(knots[i + 1].x - knots[i].x - 2.0f * support_room > 0.0f))
            throw std::invalid_argument(knot_text);

    const Layout layout = layout_of(flags, opt_points, n_left, n_right);
    // A point on a span's end, or two at one place, would give the spline
    // two ordinates at one abscissa.
    for (const auto* side : {&layout.left, &layout.right})
        for (const std::vector<float>& fractions : *side) {
            std::vector<float> sorted(fractions);
            std::sort(sorted.begin(), sorted.end());
            // Fractions must lie strictly inside (0, 1) and be distinct within a span.
            for (size_t k = 0; k < sorted.size(); ++k)
                if (!(sorted[k] > 0.0f && sorted[k] < 1.0f) ||
                    (k > 0 && sorted[k] == sorted[k - 1]))
                    throw std::invalid_argument(knot_text);
        }

    // Each position may move by a quarter of the nearer gap; the boundaries use their only gap.
    // Example: knots at -1, 0 and 1.5 give ±0.25 for each of them, since min(1, 1.5) / 4 = 0.25.
    for (size_t i = 0; i < n; ++i) {
        const float left_gap = (i == 0 ? knots[1].x - knots[0].x : knots[i].x - knots[i - 1].x);
        const float right_gap = (i + 1 == n ? knots[i].x - knots[i - 1].x : knots[i + 1].x - knots[i].x);
        const float m = std::min(left_gap, right_gap) / 4.0f;
        knots[i].x_range = Intrvl<float>(knots[i].x - m, knots[i].x + m);
    }
    // The peak knot's y holds the peak height M, which apply_parameters reads back as K.
    knots[ip].y = M;

    // Parameter order: knots from left to right, and at the peak its position, width and height;
    // side -1 marks left, 1 right and 0 the peak. Ordinates follow in the order apply_parameters
    // reads them.
    std::vector<Parameter> parameters;
    for (size_t i = 0; i < n; ++i) {
        const TVX_IL_Knot& k = knots[i];
        if (i == ip) {
            if (flags & optimise_peak_position)
                parameters.emplace_back(Convert::from_interval(k.x, k.x_range), 0);
            if (flags & optimise_peak_width)
                parameters.emplace_back(Convert::from_interval(L, width_range(L)), 0);
            if (flags & optimise_peak_height)
                parameters.emplace_back(Convert::from_interval(1.0f, height_range), 0);
        } else if (flags & position_switch(i, n_left, n)) {
            parameters.emplace_back(Convert::from_interval(k.x, k.x_range), i < ip ? -1 : 1);
        }
    }

    std::vector<TVX_IL_Knot> ordinates;
    ordinates.reserve(layout.ordinates);
    const auto add_ordinate = [&](const float& y0, const Intrvl<float>& range, const int32_t& side) {
        ordinates.emplace_back(0.0f, y0, Intrvl<float>(), range);
        parameters.emplace_back(Convert::from_interval(y0, range), side);
    };
    // Outer spans alternate in sign outward from the peak spans.
    const auto add_outer = [&](const size_t& j, const std::vector<float>& fractions,
                               const int32_t& side) {
        // The first outer span next to a peak span (j = 1) starts negative in [-M, 0], the next
        // one positive in [0, M], and so on.
        const bool odd = (j % 2) == 1;
        const float y0 = odd ? -first_ordinate : first_ordinate;
        const Intrvl<float> range = odd ? Intrvl<float>(-M, 0.0f) : Intrvl<float>(0.0f, M);
        const size_t count = fractions.size() + (msw ? 2 : 0);
        for (size_t c = 0; c < count; ++c)
            add_ordinate(y0, range, side);
    };
    // A peak-span point starts halfway between the straight line from its
    // support to the peak and the parabola below it.
    const auto add_peak_point = [&](const float& a, const int32_t& side) {
        // a is the height on the straight line, b = a² / H the parabola below it, and the range is
        // [b, a]. Example: H = 0.5 and a = 0.25 give b = 0.125 and a start of 0.1875.
        const float b = (a / H) * (a / H) * H;
        add_ordinate((a + b) / 2.0f, Intrvl<float>(b, a), side);
    };

    for (size_t j = n_left; j >= 1; --j)
        add_outer(j, layout.left[j], -1);
    if (msw)
        add_ordinate(first_ordinate, Intrvl<float>(0.0f, M), -1);
    {
        // The peak-free part of the span is d, and the part also clear of the support room is e. A
        // fraction f places the point f × e beyond the support room, and its straight-line height
        // is that distance over d, times H.
        const float d = knots[ip].x - knots[ip - 1].x - peak_room;
        const float e = d - support_room;
        for (const float f : layout.left[0])
            add_peak_point((f * e + support_room) / d * H, -1);
    }
    {
        const float d = knots[ip + 1].x - knots[ip].x - peak_room;
        const float e = d - support_room;
        for (const float f : layout.right[0])
            add_peak_point((d - f * e) / d * H, 1);
    }
    if (msw)
        add_ordinate(first_ordinate, Intrvl<float>(0.0f, M), 1);
    for (size_t j = 1; j <= n_right; ++j)
        add_outer(j, layout.right[j], 1);

    // State is committed only after every check has passed, so a throw above leaves the line as it
    // was.
    flags_ = flags;
    opt_points_ = opt_points;
    support_width_ = L;
    position_knots_ = std::move(knots);
    ordinate_knots_ = std::move(ordinates);
    peak_half_span_ = S;
    n_parameters_ = static_cast<uint32_t>(parameters.size());
    return parameters;
}

void TVX_IL::apply_parameters(const std::vector<float>& values)
{
    const size_t n_left = left_supports_.size();
    const size_t n_right = right_supports_.size();
    const size_t n = n_left + n_right + 3;
    const size_t ip = n_left + 1;
    const Layout layout = layout_of(flags_, opt_points_, n_left, n_right);
    // Must follow knot_parameters with the same supports, flags and opt points, and receive
    // exactly one value per parameter.
    if (position_knots_.size() != n || ordinate_knots_.size() != layout.ordinates ||
        values.size() != layout.positions + layout.ordinates)
        throw std::invalid_argument(apply_text);

    const bool mp = (flags_ & model_peak) != 0;
    const bool msw = (flags_ & model_support_width) != 0;
    const double L = support_width_;
    size_t next = 0;
    size_t next_knot = 0;
    // Values are consumed strictly in parameter order; each is mapped into its range.
    const auto take = [&](const Intrvl<float>& range) -> double {
        return Convert::to_interval(values[next++], range);
    };
    // Ordinate ranges come from ordinate_knots_ in the order knot_parameters built them, which the
    // point order below repeats.
    const auto ordinate = [&]() { return take(ordinate_knots_[next_knot++].y_range); };

    std::vector<Point> pts;
    const auto add = [&](const double& x, const double& y) {
        pts.emplace_back(static_cast<float>(x), static_cast<float>(y));
    };
    if (!(flags_ & optimise_left_boundary_position))
        add(left_boundary_, 0.0);
    if (!(flags_ & optimise_right_boundary_position))
        add(right_boundary_, 0.0);

    std::vector<double> kx(n);
    double g = mp ? L : 0.0;
    double h = mp ? 1.0 : 0.0;
    for (size_t i = 0; i < n; ++i) {
        const TVX_IL_Knot& k = position_knots_[i];
        kx[i] = k.x;
        if (i == ip) {
            if (flags_ & optimise_peak_position)
                kx[i] = take(k.x_range);
            if (flags_ & optimise_peak_width)
                g = take(width_range(support_width_));
            if (flags_ & optimise_peak_height)
                h = take(height_range);
            continue;
        }
        if (flags_ & position_switch(i, n_left, n))
            kx[i] = take(k.x_range);
        add(kx[i], 0.0);
    }
    const double P = kx[ip];
    const double K = position_knots_[ip].y;

    const auto outer = [&](const double& a, const double& b, const std::vector<float>& u) {
        if (msw) {
            add(a + L, ordinate());
            for (const float f : u)
                add(a + L + f * (b - a - 2.0 * L), ordinate());
            add(b - L, ordinate());
        } else {
            for (const float f : u)
                add(a + f * (b - a), ordinate());
        }
    };
    // Left span j runs from knot n_left - j to knot n_left + 1 - j. Example with n_left = 2: j = 2
    // covers knots 0 to 1, and j = 1 covers knots 1 to 2.
    for (size_t j = n_left; j >= 1; --j)
        outer(kx[n_left - j], kx[n_left + 1 - j], layout.left[j]);

    // The peak's neighbours: the nearest points of the peak spans, or the
    // supports themselves when a span has none.
    double xa = kx[ip - 1], ya = 0.0;
    {
        const double a = kx[ip - 1];
        if (msw) {
            xa = a + L;
            ya = ordinate();
            add(xa, ya);
        }
        for (const float f : layout.left[0]) {
            // Peak-span fractions scale the gap from the support to P - g, where the rounded peak
            // begins.
            xa = msw ? a + L + f * (P - a - L - g) : a + f * (P - a - g);
            ya = ordinate();
            add(xa, ya);
        }
    }
    double xb = kx[ip + 1], yb = 0.0;
    {
        const double b = kx[ip + 1];
        bool first = true;
        const auto add_right = [&](const double& x) {
            const double y = ordinate();
            if (first) {
                xb = x;
                yb = y;
                first = false;
            }
            add(x, y);
        };
        // On the right, the fractions scale the gap from P + g to the support, and the
        // support-width point comes last, matching the order knot_parameters used.
        for (const float f : layout.right[0])
            add_right(msw ? P + g + f * (b - P - L - g) : P + g + f * (b - P - g));
        if (msw)
            add_right(b - L);
    }
    for (size_t j = 1; j <= n_right; ++j)
        outer(kx[n_left + 1 + j], kx[n_left + 2 + j], layout.right[j]);

    if (!mp) {
        // Without the peak model, the line has a sharp apex at P with height K.
        add(P, K);
    } else {
        // A circle of radius r whose top is the peak height K; h stretches
        // heights above its centre.
        const double r = sqrt2 * g;
        const double Y = K - r;
        if (flags_ & model_peak_edge) {
            // Tangents from the neighbouring points to the circle.
            const double d1 = checked_sqrt((P - xa) * (P - xa) + (Y - ya) * (Y - ya));
            const double t1 = std::atan2(Y - ya, P - xa) + checked_asin(r / d1);
            const double l1 = checked_sqrt(d1 * d1 - r * r);
            const double t1x = xa + l1 * std::cos(t1);
            const double t1y = Y + h * (ya + l1 * std::sin(t1) - Y);
            const double d2 = checked_sqrt((P - xb) * (P - xb) + (Y - yb) * (Y - yb));
            const double t2 = std::atan2(Y - yb, xb - P) + checked_asin(r / d2);
            const double l2 = checked_sqrt(d2 * d2 - r * r);
            const double t2x = xb - l2 * std::cos(t2);
            const double t2y = Y + h * (yb + l2 * std::sin(t2) - Y);
            const double f1 = std::atan2(P - t1x, t1y - Y);
            const double f2 = std::atan2(P - t2x, t2y - Y);
            const double fm = (f1 + f2) / 2.0;
            add(t1x, t1y);
            add(t2x, t2y);
            // Between the tangent points, arc points at the mid angle and at the two quarter
            // angles round off the peak.
            for (const double f : {fm, (f1 + fm) / 2.0, (fm + f2) / 2.0})
                add(P - r * std::sin(f), Y + h * r * std::cos(f));
        } else {
            // The circle's points where the lines from the supports to the
            // apex of the unrounded triangle would touch it, and its point
            // between them.
            const double apex = Y + 2.0 * g;
            const double left = std::atan2(apex, P - kx[ip - 1]);
            const double right = std::atan2(apex, kx[ip + 1] - P);
            for (const double phi : {-left, (right - left) / 2.0, right})
                add(P + r * std::sin(phi), Y + h * r * std::cos(phi));
        }
    }

    for (const Point& p : pts)
        if (!std::isfinite(p.first) || !std::isfinite(p.second))
            throw std::invalid_argument(apply_text);
    // The set orders the points by x and merges exact duplicates, such as a fixed boundary added
    // twice.
    std::set<Point> model(pts.begin(), pts.end());
    std::vector<float> xs, ys;
    xs.reserve(model.size());
    ys.reserve(model.size());
    for (const Point& p : model) {
        // Two distinct points at one abscissa would give the spline two values, so they are
        // refused.
        if (!xs.empty() && !(xs.back() < p.first))
            throw std::invalid_argument(apply_text);
        xs.push_back(p.first);
        ys.push_back(p.second);
    }
    // The spline's end slopes are the stored derivatives; not_given is what demarshal sets when a
    // sender has none.
    ordinates_ = TVX_Interpolating_Vector(xs, ys, left_derivative_, right_derivative_);
    model_points_ = std::move(model);
}

bool TVX_IL::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, timestamp_);
    ::marshal(cdr, interval_);
    ::marshal(cdr, vehicles_);
    ::marshal(cdr, lane_);
    ::marshal(cdr, ordinates_);
    ::marshal(cdr, left_boundary_);
    ::marshal(cdr, left_supports_);
    ::marshal(cdr, peak_position_);
    ::marshal(cdr, right_supports_);
    ::marshal(cdr, right_boundary_);
    ::marshal(cdr, step_);
    ::marshal(cdr, support_width_);
    ::marshal(cdr, flags_);
    ::marshal(cdr, interp_method_);
    ::marshal(cdr, n_parameters_);
    ::marshal(cdr, position_knots_);
    ::marshal(cdr, ordinate_knots_);
    ::marshal(cdr, model_points_);
    ::marshal(cdr, peak_half_span_);
    ::marshal(cdr, opt_points_);
    ::marshal(cdr, left_derivative_);
    return ::marshal(cdr, right_derivative_);
}

void TVX_IL::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    // Fields a sender did not have yet take their defaults.  Every count
    // goes through the checked readers: a damaged count is refused, never
    // allocated.
    ::demarshal(cdr, timestamp_, version);
    ::demarshal(cdr, interval_, version);
    if (version >= 6)
        ::demarshal(cdr, vehicles_, version);
    else
        vehicles_.clear();
    if (version >= 7)
        ::demarshal(cdr, lane_, version);
    else
        lane_ = -1;
    ::demarshal(cdr, ordinates_, version);
    if (version >= 17) {
        ::demarshal(cdr, left_boundary_, version);
        ::demarshal(cdr, left_supports_, version);
        ::demarshal(cdr, peak_position_, version);
        ::demarshal(cdr, right_supports_, version);
        ::demarshal(cdr, right_boundary_, version);
        ::demarshal(cdr, step_, version);
        ::demarshal(cdr, support_width_, version);
        ::demarshal(cdr, flags_, version);
        ::demarshal(cdr, interp_method_, version);
        ::demarshal(cdr, n_parameters_, version);
    } else {
        // Before version 17 the geometry was not sent: the boundaries come from the ordinates'
        // extent and the other fields take fixed defaults.
        left_boundary_ = ordinates_.first_x();
        right_boundary_ = ordinates_.last_x();
        left_supports_.clear();
        peak_position_ = 0.0f;
        right_supports_.clear();
        step_ = 0.01f;
        support_width_ = 0.5f;
        flags_ = 1;
        interp_method_ = 0;
        n_parameters_ = 0;
    }
    if (version >= 19) {
        ::demarshal(cdr, position_knots_, version);
        ::demarshal(cdr, ordinate_knots_, version);
    } else {
        position_knots_.clear();
        ordinate_knots_.clear();
    }
    if (version >= 20)
        ::demarshal(cdr, model_points_, version);
    else
        model_points_.clear();
    if (version >= 19)
        ::demarshal(cdr, peak_half_span_, version);
    else
        peak_half_span_ = enclosing_half_span();
    if (version >= 21)
        ::demarshal(cdr, opt_points_, version);
    else
        opt_points_.clear();
    if (version >= 24) {
        ::demarshal(cdr, left_derivative_, version);
        ::demarshal(cdr, right_derivative_, version);
    } else {
        left_derivative_ = right_derivative_ = not_given;
    }
}

TVX_REGISTER_OBJECT(TVX_IL)
TVX_REGISTER_OBJECT(TVX_IL_Knot)
TVX_REGISTER_OBJECT(TVX_IL_M1)
