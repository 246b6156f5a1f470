#pragma once
// Screen and control cursors by the identifiers the forms use.

#include <QCursor>

namespace ui {

using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crHandPoint = -21;

QCursor ToQCursor(TCursor cursor);

// The cursor shown over the whole application; crDefault lets every control
// show its own.
class TScreen {
public:
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

private:
    TCursor cursor_ = crDefault;
    bool overridden_ = false;
};

TScreen& Screen();

}  // namespace ui
