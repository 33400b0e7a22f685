#pragma once

#include <QMetaType>

namespace kestrova {

// How a status reads at a glance; the window gives each its colour.
enum class Tone {
    Good,    // ready, stored: green
    Working, // under way, or left out by the user's choice: yellow
    Bad,     // failed, stopped, needs the photographer: red
};

} // namespace kestrova

Q_DECLARE_METATYPE(kestrova::Tone)
