/*
 * Shows a screen cursor, restoring the saved one on destruction.
 */
#include "components/CursorGuard.h"

CursorGuard::CursorGuard(ui::TCursor cursor) : previous_(ui::Screen().Cursor()) {
    ui::Screen().SetCursor(cursor);
}

CursorGuard::~CursorGuard() { ui::Screen().SetCursor(previous_); }
