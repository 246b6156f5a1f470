#include "workers/tvx_weigh_line.h"

#include <algorithm>

#include "tvx/signals/tvx_interpolating_vector.h"

TVX_Weigh_Line::TVX_Weigh_Line(const TVX_IL& il)
    : left_(il.left_boundary()), right_(il.right_boundary())
{
    const TVX_Interpolating_Vector& o = il.ordinates();
    x_ = o.abscissas();
    y_ = o.data();
    // Splines, and tables that cannot bracket, are read through the line.
    linear_ = o.interp_type() == 0 && x_.size() >= 2 && y_.size() >= x_.size();
    if (!x_.empty()) {
        first_ = x_.front();
        last_ = x_.back();
        step_ = x_.size() > 1 ? (last_ - first_) / static_cast<float>(x_.size() - 1) : 1.0f;
    }
    if (!linear_ && !y_.empty() && o.step() != 0.0f)
        il_ = std::make_shared<TVX_IL>(il);
}

float TVX_Weigh_Line::operator()(const float& d) const
{
    if (!linear_)
        return il_ ? il_->value_at(d) : 0.0f;
    if (!(first_ <= d && d <= last_))
        return 0.0f;
    // The bracket the interpolator would find: the last abscissa not above d,
    // at most the last but one.
    const long n = static_cast<long>(x_.size());
    long j = step_ > 0.0f ? static_cast<long>((d - first_) / step_) : 0;
    j = std::clamp(j, 0L, n - 2);
    if (x_[j] > d || (j + 1 < n - 1 && x_[j + 1] <= d)) {
        j = static_cast<long>(std::upper_bound(x_.begin(), x_.end(), d) - x_.begin()) - 1;
        j = std::clamp(j, 0L, n - 2);
    }
    const double x0 = x_[j], x1 = x_[j + 1];
    const double y0 = y_[j], y1 = y_[j + 1];
    if (x0 == x1)
        return static_cast<float>(y0);
    return static_cast<float>(y0 + (d - x0) / (x1 - x0) * (y1 - y0));
}
