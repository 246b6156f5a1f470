#ifndef TVX_TVX_INTERPOLATING_VECTOR_H
#define TVX_TVX_INTERPOLATING_VECTOR_H

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "math/Interp.h"
#include "tvx/objects/tvx_object.h"
#include "utils/intervals.h"

// A sampled function y(x) with a lazily built interpolator (0 linear,
// 1 cubic spline), fixed rules outside the sampled range, trapezoid
// integration, rescaling and resampling.
class TVX_Interpolating_Vector : public TVX_Object_Class<TVX_Interpolating_Vector, TVX_Object> {
public:
    TVX_Interpolating_Vector() = default;
    // Values on a regular grid: x[i] = i * step + start.
    TVX_Interpolating_Vector(const std::vector<float>& y, const float& step, const float& start);
    // Explicit abscissas (not empty) and an interpolation type.
    TVX_Interpolating_Vector(const std::vector<float>& x, const std::vector<float>& y,
                             const int32_t& type);
    // A spline clamped to the given end slopes.
    TVX_Interpolating_Vector(const std::vector<float>& x, const std::vector<float>& y,
                             const float& yp1, const float& ypn);
    TVX_Interpolating_Vector(const TVX_Interpolating_Vector& other);
    TVX_Interpolating_Vector& operator=(const TVX_Interpolating_Vector& other);
    ~TVX_Interpolating_Vector() override = default;

    static std::string static_class_name() { return "interpolating_vector"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    const std::vector<float>& data() const { return y_; }
    const std::vector<float>& abscissas() const { return x_; }
    float step() const { return step_; }
    float start() const { return start_; }
    int32_t interp_type() const { return type_; }
    float first_x() const { return x_.empty() ? 0.0f : x_.front(); }
    float last_x() const { return x_.empty() ? 0.0f : x_.back(); }
    float span() const { return last_x() - first_x(); }
    bool in_range(const float& x) const { return first_x() <= x && last_x() >= x; }

    void init_interp();
    void release() { interpolator_.reset(); }

    float y(const float& x, const bool& extrapolate = false, const bool& hold = false);
    float integral(const bool& absolute, const Intrvl<float>& within);
    float scale_integral(const float& target, const bool& absolute, const Intrvl<float>& within);
    void scale(const float& factor);
    void resample(const unsigned& n);
    std::vector<std::pair<float, float> > xy_pairs(const float& spacing);

private:
    static constexpr float no_slope = std::numeric_limits<float>::infinity();

    std::vector<float> y_;
    std::vector<float> x_;
    float step_ = 1.0f;
    float start_ = 0.0f;
    float yp1_ = no_slope;
    float ypn_ = no_slope;
    int32_t type_ = 0;
    std::unique_ptr<Interp::Base> interpolator_;  // points into x_ and y_
};

#endif
