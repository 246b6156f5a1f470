/*
 * Maps the forms' cursor identifiers to Qt cursors and keeps one application-wide override cursor
 * in TScreen, reached through the Screen() singleton.
 */
#include "platform/ui/ui_cursor.h"

#include <QGuiApplication>

namespace ui {

QCursor ToQCursor(TCursor cursor) {
    switch (cursor) {
    case crCross: return QCursor(Qt::CrossCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crHourGlass: return QCursor(Qt::WaitCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    // crArrow, crDefault and any unknown identifier all give the arrow.
    default: return QCursor(Qt::ArrowCursor);
    }
}

void TScreen::SetCursor(TCursor cursor) {
    const bool haveGui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (haveGui) {
        if (cursor == crDefault) {
            // overridden_ tracks whether this object pushed an override, so later changes replace
            // it and crDefault removes just that one.
            if (overridden_) QGuiApplication::restoreOverrideCursor();
            overridden_ = false;
        } else if (overridden_) {
            QGuiApplication::changeOverrideCursor(ToQCursor(cursor));
        } else {
            QGuiApplication::setOverrideCursor(ToQCursor(cursor));
            overridden_ = true;
        }
    }
    cursor_ = cursor;
}

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

}  // namespace ui
