#pragma once
// Shows a cursor for the whole screen while it lives and puts the previous
// one back when it ends, also when the scope is left by an exception.

#include "platform/ui/ui_cursor.h"

class CursorGuard {
public:
    explicit CursorGuard(ui::TCursor cursor);
    ~CursorGuard();
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;

private:
    ui::TCursor previous_;
};
