/*
 * Paints from the stored picture, redrawing it first after size changes.
 */
#include "components/GraphBase.h"

void TGraphBase::Paint()
{
    if (picture.Width() != Width() || picture.Height() != Height())
        refresh(false);
    Canvas().Draw(0, 0, picture);
}
