/*
 * Keeps a chosen placeholder colour on line edits. set_placeholder_colour stores the colour as a
 * property of the window and recolours the fields already inside it. It also installs one
 * application-wide filter: on each palette or parent change of a line edit, the filter reads that
 * property from the edit's current window and reapplies it.
 */
#include "ui/placeholder_colour.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>

namespace kestrova {

namespace {

const char kPlaceholderProperty[] = "kestrova_placeholder_colour";

void restore_placeholder(QLineEdit* edit)
{
    const QVariant wanted = edit->window()->property(kPlaceholderProperty);
    if (!wanted.isValid())
        return;
    const QColor colour = wanted.value<QColor>();
    // Returning when the colour already matches ends the loop, since the setPalette below raises
    // another PaletteChange that the filter passes back here.
    if (edit->palette().color(QPalette::PlaceholderText) == colour)
        return;
    QPalette palette = edit->palette();
    palette.setColor(QPalette::PlaceholderText, colour);
    edit->setPalette(palette);
}

class PlaceholderFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The style sheet installs its palette with setPalette, which ends in
        // a PaletteChange; fields reparented into a window meet a ParentChange.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                restore_placeholder(edit);
        }
        return false;
    }
};

} // namespace

void set_placeholder_colour(QWidget* window, const QColor& colour)
{
    // QPointer lets a later call see a destroyed filter and install a new one; otherwise one
    // filter serves every window.
    static QPointer<PlaceholderFilter> filter;
    if (!filter) {
        filter = new PlaceholderFilter(qApp);
        qApp->installEventFilter(filter);
    }
    window->setProperty(kPlaceholderProperty, colour);
    for (QLineEdit* edit : window->findChildren<QLineEdit*>())
        restore_placeholder(edit);
}

} // namespace kestrova
