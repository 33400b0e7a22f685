#pragma once

#include "ui/assets.h"

#include <QString>

class QWidget;

// The sign-in window's palette and base style. Two names (TEXT_DIM, BORDER)
// mean other colours than in the main window, hence a namespace of its own.
namespace kestrova::ui_login {

using kestrova::_asset;
using kestrova::_logo_asset_for_dark_bg;
using kestrova::_logo_pixmap_for_dark_bg;

inline const QString BG_APP = QStringLiteral("#1e2128");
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

// Sets STYLE_GLOBAL on `window` together with the placeholder colour, which
// Qt 5 style sheets cannot express; the palette carries it to every field.
void apply_global_style(QWidget* window);

} // namespace kestrova::ui_login
