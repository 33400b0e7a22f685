#pragma once

#include <QColor>

class QWidget;

namespace kestrova {

// Gives every line edit inside `window` the placeholder colour `colour`.
// Qt 5 style sheets cannot name a placeholder colour, and every polish by the
// style sheet resets it to the text colour; a filter puts it back each time.
void set_placeholder_colour(QWidget* window, const QColor& colour);

} // namespace kestrova
