/*
 * Converts between the program's 0x00BBGGRR colour values and Qt colours, resolving system colours
 * (high byte 0xFF) through the application palette, or through a light default palette when no GUI
 * application exists.
 */
#include "platform/ui/ui_color.h"

#include <QGuiApplication>
#include <QPalette>

namespace ui {

TColor ColorToRGB(TColor color) {
    // A high byte other than 0xFF means a plain colour, which only has that byte cleared:
    // 0x120000FF gives 0x0000FF.
    if ((static_cast<std::uint32_t>(color) & 0xFF000000u) != 0xFF000000u)
        return color & 0x00FFFFFF;
    // Without an application object there is no palette; the defaults are
    // those of a plain light theme.
    QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           ? QGuiApplication::palette()
                           : QPalette(QColor(0xF0, 0xF0, 0xF0));
    switch (color) {
    case clWindow: return FromQColor(palette.color(QPalette::Base));
    case clWindowText: return FromQColor(palette.color(QPalette::WindowText));
    case clBtnFace: return FromQColor(palette.color(QPalette::Button));
    default: return clBlack;
    }
}

QColor ToQColor(TColor color) {
    const TColor c = ColorToRGB(color);
    // Red is the low byte: 0x0000FF becomes QColor(255, 0, 0).
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TColor FromQColor(const QColor& color) {
    return static_cast<TColor>(color.red() | (color.green() << 8) | (color.blue() << 16));
}

}  // namespace ui
