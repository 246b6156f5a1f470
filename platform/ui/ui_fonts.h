#pragma once
// The forms name fonts of another platform ("Tahoma", "MS Sans Serif",
// "Small Fonts").  Each name maps to a role served by one installed family,
// so text extents are the same on every machine with that family.

#include <QString>
#include <string>

namespace ui {

enum class FontRole { Interface, Small, Fixed };

// The family that serves a role.
QString FontFamily(FontRole role);
// The role a platform font name stands for; unknown names serve the interface.
FontRole FontRoleOf(const std::string& name);
// Pixel height of a size in points on the 96 dpi the forms were laid out at.
int PointsToPixels(int points);

}  // namespace ui
