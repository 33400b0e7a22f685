#pragma once

#include "delivery/tone.h"
#include "ui/assets.h"

#include <QString>
#include <QStyle>

#include <utility>

class QFrame;
class QHBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

// The main window's palette, base style and the factories its pages are built
// from. The sign-in window has its own palette in ui/login_style.h.
namespace kestrova::ui_main {

using kestrova::_asset;
using kestrova::_logo_asset_for_dark_bg;
using kestrova::_logo_pixmap_for_dark_bg;

inline const QString BG_APP = QStringLiteral("#1e2128");
inline const QString BG_SIDEBAR = QStringLiteral("#23262f");
inline const QString BG_CONTENT = QStringLiteral("#23262f");
inline const QString BG_CARD = QStringLiteral("#2c303a");
inline const QString BG_INPUT = QStringLiteral("#1e2128");
inline const QString BORDER = QStringLiteral("#313541");
inline const QString BORDER_CARD = QStringLiteral("#3b404d");
inline const QString BORDER_LIGHT = QStringLiteral("#4b5162");
inline const QString ACCENT_BLUE = QStringLiteral("#3b82f6");
inline const QString ACCENT_BLUE_H = QStringLiteral("#2563eb");
inline const QString GREEN = QStringLiteral("#22c55e");
inline const QString GREEN_DIM = QStringLiteral("rgba(34,197,94,0.15)");
inline const QString YELLOW = QStringLiteral("#f59e0b");
inline const QString RED = QStringLiteral("#ef4444");
// The colour a status of that tone is shown in.
inline const QString& tone_colour(Tone tone)
{
    return tone == Tone::Good ? GREEN : tone == Tone::Working ? YELLOW : RED;
}
inline const QString PURPLE = QStringLiteral("#a855f7");
inline const QString PURPLE_DIM = QStringLiteral("rgba(168,85,247,0.15)");
inline const QString BLUE_DIM = QStringLiteral("rgba(59,130,246,0.15)");
inline const QString TEXT = QStringLiteral("#ffffff");
inline const QString TEXT_GREY = QStringLiteral("#9ca3af");
inline const QString TEXT_DIM = QStringLiteral("#6b7280");

// CSS family list: Thai faces first, then the desktops' interface faces.
extern const QString FONT_FAMILY;

// Applied by MainWindow to itself.
extern const QString STYLE_BASE;

// The duplicate-name question's own darker sheet (it opens over the upload page).
extern const QString STYLE_DUPLICATE_DIALOG;

// Sets STYLE_BASE on `window` together with the placeholder colour (TEXT_DIM),
// which Qt 5 style sheets cannot express; the palette carries it to every field.
void apply_base_style(QWidget* window);

// The initial shown in an avatar badge: the first code point of the trimmed
// name, upper-cased only when it is ASCII; "?" for an absent or blank name.
QString _user_display_initial(const QString& name);

// A size x size frame styled by `frame_style` with the centred initial of
// `name`; the caller keeps the label to change the initial later.
std::pair<QFrame*, QLabel*> _user_avatar_badge(const QString& name, int size, const QString& frame_style);

// Every factory returns widgets without a parent, for the caller to place.
// Labels and small frames they create set a transparent background and no
// border themselves: a card's frame rule reaches every frame inside it, and a
// label is a frame.
QFrame* _card(const QString& extra_style = QString());
QFrame* _icon_circle(const QString& color_bg, QStyle::StandardPixmap icon_type, QStyle* style_ref);
std::pair<QHBoxLayout*, QLabel*> _card_section_header(const QString& title, const QString& color_bg,
                                                      QStyle::StandardPixmap icon_type, QStyle* style_ref);
QPushButton* _btn(const QString& label, const QString& bg = ACCENT_BLUE, const QString& hover = ACCENT_BLUE_H,
                  const QString& text_color = QStringLiteral("white"));
QLabel* _section_note(const QString& text);
QLabel* _field_label(const QString& text);
// A check box whose box stands out on a card: outlined when clear, filled with
// the accent colour and a check mark when set.
QCheckBox* _check_box();

} // namespace kestrova::ui_main
