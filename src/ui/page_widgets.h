#pragma once

#include <QMargins>
#include <QString>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// Small parts that several pages of the main window share.
namespace kestrova::ui_main {

// Turns `area` into a page: a vertical scroll area that resizes its content
// and never scrolls sideways, holding a page widget in BG_CONTENT whose
// vertical layout (with `margins` and `spacing`) is returned.
QVBoxLayout* _scroll_page(QScrollArea* area, const QMargins& margins, int spacing);

// A pill-shaped caption ("UPLOAD WORKFLOW", "READY", "SYSTEM", ...): 10 px,
// weight 700, padding 6 px by 10 px, fully rounded ends, 28 px high.
QLabel* _badge(const QString& text, const QString& bg, const QString& fg, const QString& border);

// A label with its own look that does not take the fill and border of the card
// around it. `style` holds the declarations of its look.
QLabel* _plain_label(const QString& text, const QString& style);

} // namespace kestrova::ui_main
