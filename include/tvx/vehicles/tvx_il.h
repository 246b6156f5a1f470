#ifndef TVX_TVX_IL_H
#define TVX_TVX_IL_H

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvx/signals/tvx_interpolating_vector.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/intervals.h"

// One point of the knot model of an influence line: a position knot (x and
// its allowed movement) or an ordinate knot (initial ordinate y and its
// allowed range).
class TVX_IL_Knot : public TVX_Object_Class<TVX_IL_Knot, TVX_Object> {
public:
    TVX_IL_Knot() = default;
    TVX_IL_Knot(const float& x_, const float& y_, const Intrvl<float>& x_range_,
                const Intrvl<float>& y_range_)
        : x(x_), y(y_), x_range(x_range_), y_range(y_range_) {}
    ~TVX_IL_Knot() override = default;

    static std::string static_class_name() { return "il_knot"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    float x = 0.0f;
    float y = 0.0f;
    Intrvl<float> x_range;
    Intrvl<float> y_range;
};

// The response of one measured bridge quantity to a unit load standing at x
// metres along the bridge, with the supports, peak and knot model from which
// the influence-line core fits it, and the vehicles and stretch of the event
// it was computed from.
class TVX_IL : public TVX_Object_Class<TVX_IL, TVX_Object> {
public:
    // Bits of flags().
    static constexpr uint32_t calc_method = 0x3;
    static constexpr uint32_t model_peak = 0x4;
    static constexpr uint32_t model_support_width = 0x8;
    static constexpr uint32_t multiple_splines = 0x10;
    static constexpr uint32_t optimise_left_support_positions = 0x20;
    static constexpr uint32_t optimise_peak_position = 0x40;
    static constexpr uint32_t optimise_peak_width = 0x80;
    static constexpr uint32_t optimise_peak_height = 0x100;
    static constexpr uint32_t optimise_right_support_positions = 0x200;
    static constexpr uint32_t optimise_left_boundary_position = 0x400;
    static constexpr uint32_t optimise_right_boundary_position = 0x800;
    static constexpr uint32_t model_peak_edge = 0x1000;

    // A minimiser parameter: its unbounded value and its side of the peak
    // (-1 left, 0 the peak itself, +1 right).
    using Parameter = std::pair<float, int32_t>;
    using Point = std::pair<float, float>;

    // The unit-area triangle from -1 m to 1 m.
    TVX_IL();
    // A default line from left_boundary to left_boundary + length.
    TVX_IL(const float& left_boundary, const float& length, const float& step,
           const uint32_t& flags, const uint32_t& interp_method);
    // The layout the influence-line core fits, with a default line.
    TVX_IL(const float& left_boundary, const std::set<float>& left_supports,
           const float& peak_position, const std::set<float>& right_supports,
           const float& right_boundary, const float& step, const float& support_width,
           const uint32_t& flags, const uint32_t& interp_method, const float& left_derivative,
           const float& right_derivative);
    TVX_IL(const TVX_IL&) = default;
    TVX_IL& operator=(const TVX_IL&) = default;
    ~TVX_IL() override = default;

    static std::string static_class_name() { return "il"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    // The name given by set_file_name, else time, interval and lane.
    std::string file_name() const override;
    // Keeps the name's stem and gives it the class name as extension.
    void set_file_name(const std::string& name) override;

    // Empties ordinates, supports, knots and model points; time zero,
    // interval 0, lane -1.
    virtual void reset();
    // The ordinates as (x, y) pairs, resampled at `step` unless it is 0.
    virtual std::vector<Point> points(const float& step);
    virtual std::vector<Point> model_point_pairs() const;

    // Replaces the ordinates by the unit-area triangle over the boundaries.
    // Throws std::invalid_argument "TVX_IL::generate_default_il()" for
    // boundaries not in order, a step that is not positive, or more samples
    // than a stored line may hold; the ordinates then stay as they were.
    void generate_default_il();

    // The ordinate at x metres; 0 outside the ordinates.
    float value_at(const float& x);

    void set_interval(const uint32_t& interval) { interval_ = interval; }
    void set_vehicles(const std::vector<TVX_Vehicle>& vehicles) { vehicles_ = vehicles; }
    void set_lane(const int32_t& lane) { lane_ = lane; }

    std::vector<float> ordinate_values() const { return ordinates_.data(); }
    void resample(const unsigned& n) { ordinates_.resample(n); }
    float integral(const bool& absolute, const Intrvl<float>& range);
    // Scales the ordinates to the integral `target` and the model points by
    // the same factor; a zero integral throws std::range_error and changes
    // nothing.
    void normalise(const float& target, const bool& absolute, const Intrvl<float>& range);
    // Time, interval + 1 and lane + 1 as the first columns of a result line.
    std::string label(const bool& iso) const;

    // Lays out the knot model for the given switches and encoded ordinate
    // positions and returns the initial parameters.  Throws
    // std::invalid_argument "TVX_IL::knot_parameters()" (leaving the line as
    // it was) when the boundaries, supports and peak are not strictly
    // ascending, when a span is too short for the peak rounding or the
    // support width, when the model leaves no positive peak height, or when
    // an encoded position falls on a knot or repeats another.
    std::vector<Parameter> knot_parameters(const uint32_t& flags,
                                           const std::vector<float>& opt_points);
    // Builds the model points from parameter values laid out by the last
    // knot_parameters and splines the ordinates through them.  On any error
    // the model points and ordinates stay as they were: values that do not
    // fit the layout or give coinciding or non-finite points throw
    // std::invalid_argument "TVX_IL::apply_parameters()", a neighbouring
    // point inside the rounded peak std::runtime_error from checked_sqrt or
    // checked_asin.
    void apply_parameters(const std::vector<float>& values);
    // Fractions, counted from the span's left end, of the encoded positions
    // lying in span j on the given side of the peak.
    std::vector<float> opt_fractions(const unsigned& span, const int32_t& side) const;

    // std::runtime_error "sqrt: Argument domain error" / "asin: Argument
    // domain error" outside their domains.
    static double checked_sqrt(const double& x);
    static double checked_asin(const double& x);

    const TVX_Interpolating_Vector& ordinates() const { return ordinates_; }
    float left_boundary() const { return left_boundary_; }
    const std::set<float>& left_supports() const { return left_supports_; }
    float peak_position() const { return peak_position_; }
    const std::set<float>& right_supports() const { return right_supports_; }
    float right_boundary() const { return right_boundary_; }
    float step() const { return step_; }
    float support_width() const { return support_width_; }
    const std::vector<float>& opt_points() const { return opt_points_; }
    uint32_t interval() const { return interval_; }
    const std::vector<TVX_Vehicle>& vehicles() const { return vehicles_; }
    int32_t lane() const { return lane_; }
    uint32_t flags() const { return flags_; }
    uint32_t interp_method() const { return interp_method_; }
    uint32_t n_parameters() const { return n_parameters_; }
    const std::vector<TVX_IL_Knot>& position_knots() const { return position_knots_; }
    const std::vector<TVX_IL_Knot>& ordinate_knots() const { return ordinate_knots_; }
    float peak_half_span() const { return peak_half_span_; }
    const std::set<Point>& model_points() const { return model_points_; }
    float left_derivative() const { return left_derivative_; }
    float right_derivative() const { return right_derivative_; }

private:
    static constexpr float not_given = std::numeric_limits<float>::infinity();

    struct Layout;
    static Layout layout_of(const uint32_t& flags, const std::vector<float>& opt_points,
                            const size_t& n_left, const size_t& n_right);
    // Half the distance between the knots that enclose the peak.
    float enclosing_half_span() const;

    TVX_Interpolating_Vector ordinates_;
    float left_boundary_ = -1.0f;
    std::set<float> left_supports_;
    float peak_position_ = 0.0f;
    std::set<float> right_supports_;
    float right_boundary_ = 1.0f;
    float step_ = 0.01f;
    float support_width_ = 0.5f;
    std::vector<float> opt_points_;
    std::string stored_file_name_;
    uint32_t interval_ = 0;
    std::vector<TVX_Vehicle> vehicles_;
    int32_t lane_ = -1;
    uint32_t flags_ = 1;
    uint32_t interp_method_ = 0;
    uint32_t n_parameters_ = 0;
    std::vector<TVX_IL_Knot> position_knots_;
    std::vector<TVX_IL_Knot> ordinate_knots_;
    float peak_half_span_ = 1.0f;
    std::set<Point> model_points_;
    float left_derivative_ = not_given;
    float right_derivative_ = not_given;
};

// The retired single-spline influence line: an influence line under its own
// class name, stored with the influence line's payload.
class TVX_IL_M1 : public TVX_Object_Class<TVX_IL_M1, TVX_IL> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    TVX_IL_M1() = default;
    TVX_IL_M1(const TVX_IL_M1&) = default;
    TVX_IL_M1& operator=(const TVX_IL_M1&) = default;
    ~TVX_IL_M1() override = default;

    static std::string static_class_name() { return "m1il"; }
};

#endif
