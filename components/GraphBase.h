#ifndef TVX_COMPONENTS_GRAPH_BASE_H
#define TVX_COMPONENTS_GRAPH_BASE_H

#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_graphics.h"

// A graphic control drawn from a picture of its own, which the derived
// class redraws in refresh(); a paint at a new size redraws it first.
class TGraphBase : public ui::TGraphicControl
{
public:
    explicit TGraphBase(QWidget* AOwner = nullptr) : TGraphicControl(AOwner) {}

    float XMin = 0;
    float XMax = 0;
    float YMin = 0;
    float YMax = 0;

    // Redraws the picture; with Invalidate the control shows it.
    virtual void refresh(bool Invalidate) = 0;
    const ui::TBitmap& Picture() const { return picture; }

protected:
    void Paint() override;

    ui::TBitmap picture;
};

#endif
