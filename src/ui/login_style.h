#pragma once

#include "ui/assets.h"

#include <QString>
#include <QStringList>

class QWidget;

// The sign-in window's palette and base style. Two names (TEXT_DIM, BORDER)
// mean other colours than in the main window, hence a namespace of its own.
namespace kestrova::ui_login {

using kestrova::_asset;
using kestrova::_logo_asset_for_dark_bg;
using kestrova::_logo_pixmap_for_dark_bg;

inline const QString ACCENT = QStringLiteral("#3b82f6");
inline const QString ACCENT_H = QStringLiteral("#2563eb");
inline const QString TEXT = QStringLiteral("#ffffff");
inline const QString TEXT_DIM = QStringLiteral("#e5e7eb");
inline const QString PLACEHOLDER = QStringLiteral("#9ca3af");
inline const QString BORDER = QStringLiteral("#3b404d");
inline const QString BG_INPUT = QStringLiteral("#1e2128");
inline const QString INPUT_FOC = QStringLiteral("#23262f");

// Fill of the sign-in card and of both dialog cards.
inline const QString CARD_BG = QStringLiteral("#2c303a");

// Same family list as the main window's FONT_FAMILY.
extern const QString FONT_FAMILY;

// Applied by LoginWindow and ModernConfirmDialog to themselves.
extern const QString STYLE_GLOBAL;

// The families of a CSS font-family list, quotes removed, in order.
QStringList font_families(const QString& css_list);

// Gives `window` and every widget already in it the FONT_FAMILY list; call it
// once the window is built. A style sheet's font-family reaches only the
// widgets its rule selects, and Qt passes no font on below a widget that has
// a style sheet, so without this the fields and labels would show Thai in
// whatever face the system picks.
void apply_font_family(QWidget* window);

// Sets STYLE_GLOBAL on `window` together with the placeholder colour, which
// Qt 5 style sheets cannot express; the palette carries it to every field.
void apply_global_style(QWidget* window);

} // namespace kestrova::ui_login
