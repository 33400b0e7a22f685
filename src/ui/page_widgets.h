#pragma once

#include <QMargins>
#include <QScrollArea>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;
class QVBoxLayout;

// Small parts that several pages of the main window share.
namespace kestrova::ui_main {

// The base of the main window's pages. Its size hint is that of an empty
// scroll area, as for any other: the window's stack asks every page for one,
// hidden pages too, and the content's own would have Qt lay out all four pages
// in full whenever the window is shown, instead of the one on view.
class ScrollPage : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return QAbstractScrollArea::sizeHint(); }
};

// Turns `area` into a page: a vertical scroll area that resizes its content
// and never scrolls sideways, holding a page widget in BG_CONTENT whose
// vertical layout (with `margins` and `spacing`) is returned.
QVBoxLayout* _scroll_page(QScrollArea* area, const QMargins& margins, int spacing);

// A pill-shaped caption ("READY", "INTEGRATION", ...): 10 px,
// weight 700, padding 6 px by 10 px, fully rounded ends, 28 px high.
QLabel* _badge(const QString& text, const QString& bg, const QString& fg, const QString& border);

// A label with its own look that does not take the fill and border of the card
// around it. `style` holds the declarations of its look.
QLabel* _plain_label(const QString& text, const QString& style);

// Fixed texts that follow the language: the widget keeps its catalogue key,
// shows its text now, and `_retranslate_texts` sets it again after a switch.
QLabel* _keyed(QLabel* label, const char* key);
QAbstractButton* _keyed(QAbstractButton* button, const char* key);
// Every keyed text under `root` (root included), in the current language.
void _retranslate_texts(QWidget* root);

} // namespace kestrova::ui_main
