/*
 * Maps the font names the forms use to roles, each role to one installed family, and point sizes
 * to pixel heights at the forms' 96 dpi; FontRoleOf feeds FontFamily.
 */
#include "platform/ui/ui_fonts.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ui {

QString FontFamily(FontRole role) {
    switch (role) {
    case FontRole::Fixed: return QStringLiteral("DejaVu Sans Mono");
    case FontRole::Interface:
    // Interface and Small share the proportional family; only Fixed takes the monospaced one.
    case FontRole::Small: break;
    }
    return QStringLiteral("DejaVu Sans");
}

FontRole FontRoleOf(const std::string& name) {
    // A lower-cased copy, so "Courier New" and "COURIER NEW" both give Fixed.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "small fonts") return FontRole::Small;
    if (lower == "courier new" || lower == "courier" || lower == "fixedsys" || lower == "terminal")
        return FontRole::Fixed;
    return FontRole::Interface;
}

// Rounds to the nearest pixel: 8 points gives 8 * 96 / 72 = 10.67, so 11 pixels.
int PointsToPixels(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

}  // namespace ui
