/*
 * Defines the sign-in window's font list and its base style sheet, built from the palette
 * constants in the header, along with helpers that apply both to a window. `font_families` turns
 * the CSS family list into the plain names that QFont takes. `apply_font_family` puts those names
 * on a window and on every widget it holds. `apply_global_style` sets the placeholder colour and
 * the sheet together.
 */
#include "ui/login_style.h"

#include "ui/placeholder_colour.h"

#include <QFont>
#include <QWidget>

namespace kestrova::ui_login {

// The families are tried in order, so the Thai faces come first.
const QString FONT_FAMILY = QStringLiteral(
    "'Noto Sans Thai', 'Sarabun', '-apple-system', 'SF Pro Display', 'Segoe UI', 'Helvetica Neue', sans-serif");

// clang-format off
const QString STYLE_GLOBAL =
    QStringLiteral("QDialog { background: transparent; font-family: ") % FONT_FAMILY % QStringLiteral("; }\n"
    "QLineEdit {"
        " background: ") % BG_INPUT % QStringLiteral(";"
        " border: 1px solid ") % BORDER % QStringLiteral(";"
        " border-radius: 12px;"
        " padding: 10px 16px;"
        " min-height: 26px;"
        " color: ") % TEXT % QStringLiteral(";"
        " font-size: 15px; }\n"
    "QLineEdit:focus { border: 1px solid ") % ACCENT % QStringLiteral("; background: ") % INPUT_FOC % QStringLiteral("; }\n"
    "QPushButton#btn_login {"
        " background: ") % ACCENT % QStringLiteral(";"
        " border: none;"
        " border-radius: 12px;"
        " padding: 12px 20px;"
        " min-height: 28px;"
        " color: white;"
        " font-weight: 700;"
        " font-size: 16px; }\n"
    "QPushButton#btn_login:hover { background: ") % ACCENT_H % QStringLiteral("; }\n"
    "QPushButton#btn_close {"
        " background: transparent;"
        " border: none;"
        " color: ") % TEXT_DIM % QStringLiteral(";"
        " font-weight: 600;"
        " font-size: 14px; }\n"
    "QPushButton#btn_close:hover { color: #ef4444; }\n");
// clang-format on

QStringList font_families(const QString& css_list)
{
    QStringList families;
    // For example, "'Noto Sans Thai', sans-serif" yields "Noto Sans Thai" and "sans-serif"; a
    // trailing comma would add an empty name.
    for (QString family : css_list.split(QLatin1Char(','))) {
        family = family.trimmed();
        family.remove(QLatin1Char('\''));
        families << family;
    }
    return families;
}

void apply_font_family(QWidget* window)
{
    const QStringList families = font_families(FONT_FAMILY);
    // `findChildren` searches all descendants, not just direct children; the window itself is
    // added at the front.
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : qAsConst(widgets)) {
        QFont font = widget->font();
        font.setFamilies(families);
        widget->setFont(font);
    }
}

void apply_global_style(QWidget* window)
{
    // The placeholder colour goes in through the palette, and the style sheet is set after it.
    set_placeholder_colour(window, QColor(PLACEHOLDER));
    window->setStyleSheet(STYLE_GLOBAL);
}

} // namespace kestrova::ui_login
