#pragma once

#include <optional>

namespace kestrova {

// Whether the desktop shows a window's transparent parts as transparent. On an
// X11 desktop without a compositing manager it does not: they come out black,
// and a rounded card on a transparent window stands on a dark square. One file
// per platform answers (compositing_x11.cpp here).
bool translucent_windows_shown();

// Tests and the picture tool choose the answer; nullopt asks the desktop again.
void set_translucency_override(std::optional<bool> shown);

} // namespace kestrova
