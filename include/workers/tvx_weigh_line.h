#ifndef TVX_WORKERS_TVX_WEIGH_LINE_H
#define TVX_WORKERS_TVX_WEIGH_LINE_H

#include <memory>
#include <vector>

#include "tvx/vehicles/tvx_il.h"

// A sampled influence line read by index arithmetic on its grid, as the
// weighing cores read it at every data point of a fit; lines that are not
// piecewise linear are read through the line itself.
class TVX_Weigh_Line {
public:
    explicit TVX_Weigh_Line(const TVX_IL& il);
    // The ordinate at d metres; 0 outside the ordinates.
    float operator()(const float& d) const;
    float left() const { return left_; }
    float right() const { return right_; }

private:
    std::vector<float> x_;
    std::vector<float> y_;
    float first_ = 0.0f;
    float last_ = 0.0f;
    float step_ = 1.0f;
    float left_ = 0.0f;
    float right_ = 0.0f;
    bool linear_ = true;
    std::shared_ptr<TVX_IL> il_;  // value_at is not const
};

#endif
