/*
 * Defines the main window's shared look: the font list, the base style sheet built by joining the
 * palette constants, and the darker sheet of the duplicate-name dialog. It also holds the
 * factories for cards, section headers, buttons, notes, field labels, check boxes and avatar
 * badges. apply_base_style puts the base sheet on a window together with its placeholder colour.
 * Each factory returns a new parentless widget or layout carrying its own sheet, so the rules of
 * the card that holds it do not restyle it. The check box factory registers the embedded icons
 * before its sheet refers to one of them.
 */
#include "ui/style.h"

#include "ui/placeholder_colour.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The style kit's own images (icons/icons.qrc), compiled into this static
// library; registered from here, where they are used, so the linker keeps them.
static void register_style_icons()
{
    // The static local runs the lambda once, on the first call, so Q_INIT_RESOURCE registers the
    // icons a single time however many check boxes are made.
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace kestrova::ui_main {

// Defined above STYLE_BASE in this file, so it is already built when STYLE_BASE's initialiser
// splices it into the QWidget rule.
const QString FONT_FAMILY = QStringLiteral(
    "'Noto Sans Thai', 'Sarabun', '-apple-system', 'SF Pro Display', 'Segoe UI', 'Helvetica Neue', sans-serif");

// clang-format off
const QString STYLE_BASE =
    QStringLiteral("QWidget {"
        " background: ") % BG_CONTENT % QStringLiteral(";"
        " color: ") % TEXT % QStringLiteral(";"
        " font-family: ") % FONT_FAMILY % QStringLiteral(";"
        " font-size: 13px; }\n"
    "QMainWindow { background: ") % BG_APP % QStringLiteral("; }\n"
    "QFrame { border: none; }\n"
    "QLineEdit, QComboBox, QSpinBox {"
        " background: ") % BG_INPUT % QStringLiteral(";"
        " border: 1px solid ") % BORDER_CARD % QStringLiteral(";"
        " border-radius: 10px;"
        " padding: 10px 14px;"
        " color: ") % TEXT % QStringLiteral(";"
        " font-size: 13px;"
        " min-height: 22px; }\n"
    "QLineEdit:focus, QComboBox:focus { border: 1px solid ") % ACCENT_BLUE % QStringLiteral("; }\n"
    // A list that opens below its box (or above, at the screen's foot) wherever
    // the chosen entry stands in it, rather than over the box around the entry.
    "QComboBox { combobox-popup: 0; }\n"
    "QComboBox::drop-down { border: none; width: 28px; }\n"
    "QComboBox QAbstractItemView {"
        " background: ") % BG_CARD % QStringLiteral(";"
        " color: ") % TEXT % QStringLiteral(";"
        " border: 1px solid ") % BORDER_CARD % QStringLiteral(";"
        " selection-background-color: ") % ACCENT_BLUE % QStringLiteral(";"
        " selection-color: white;"
        " outline: 0;"
        " border-radius: 8px;"
        " padding: 4px; }\n"
    "QComboBox QAbstractItemView::item { height: 34px; padding-left: 10px; border-radius: 4px; }\n"
    "QComboBox QAbstractItemView::item:selected { background: ") % ACCENT_BLUE % QStringLiteral("; color: white; }\n"
    // The log reads like the rest of the window: the same faces (a fixed-pitch
    // face has no Thai, and the one Qt falls back to for it draws Thai smaller),
    // the same size and the same contrast.
    "QTextEdit, QPlainTextEdit {"
        " background: ") % BG_INPUT % QStringLiteral(";"
        " color: ") % TEXT % QStringLiteral(";"
        " border: 1px solid ") % BORDER_CARD % QStringLiteral(";"
        " border-radius: 12px;"
        " font-size: 13px;"
        " padding: 12px; }\n"
    "QProgressBar {"
        " border: none;"
        " border-radius: 4px;"
        " background: ") % BG_INPUT % QStringLiteral(";"
        " text-align: center;"
        " min-height: 8px;"
        " max-height: 8px; }\n"
    "QProgressBar::chunk { background: ") % ACCENT_BLUE % QStringLiteral("; border-radius: 4px; }\n"
    "QToolTip {"
        " background: ") % BG_CARD % QStringLiteral(";"
        " color: ") % TEXT % QStringLiteral(";"
        " border: 1px solid ") % BORDER_CARD % QStringLiteral(";"
        " border-radius: 6px;"
        " padding: 6px 10px;"
        " font-size: 12px; }\n"
    "QScrollArea { background: transparent; border: none; }\n"
    "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }\n"
    "QScrollBar::handle:vertical {"
        " background: ") % BORDER_CARD % QStringLiteral(";"
        " border-radius: 4px;"
        " min-height: 30px; }\n"
    "QScrollBar::handle:vertical:hover { background: ") % BORDER_LIGHT % QStringLiteral("; }\n"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }\n");
// clang-format on

const QString STYLE_DUPLICATE_DIALOG =
    QStringLiteral("QDialog { background: #111827; color: #f3f4f6; }\n"
                   // The main window's base sheet reaches into the dialog and
                   // would paint its own background behind every label.
                   "QLabel { background: transparent; }\n"
                   "QLabel#title { font-size: 30px; font-weight: 700; color: #f9fafb; }\n"
                   "QLabel#subtitle { font-size: 22px; font-weight: 600; color: #f9fafb; }\n"
                   "QLabel#desc { font-size: 15px; color: #9ca3af; line-height: 1.45; }\n"
                   "QListWidget { background: #0b1220; border: 1px solid #374151; border-radius: 10px; padding: 6px;"
                   " font-size: 16px; color: #e5e7eb; }\n"
                   "QListWidget::item { padding: 6px 10px; }\n"
                   "QListWidget::item:selected { background: #1d4ed8; color: #fff; border-radius: 6px; }\n"
                   "QPushButton { background: #1f2937; border: 1px solid #374151; border-radius: 9px; color: #f3f4f6;"
                   " font-size: 18px; font-weight: 600; padding: 10px 18px; min-width: 170px; }\n"
                   "QPushButton:hover { background: #374151; }\n"
                   "QPushButton#primary { background: #2563eb; border-color: #2563eb; color: #fff; }\n"
                   "QPushButton#primary:hover { background: #1d4ed8; }");

void apply_base_style(QWidget* window)
{
    // The colour is stored first. The setStyleSheet that follows repolishes the fields, and the
    // filter installed by set_placeholder_colour restores the colour after that reset.
    set_placeholder_colour(window, QColor(TEXT_DIM));
    window->setStyleSheet(STYLE_BASE);
}

// Worked examples: " anna " trims to "anna", and 'a' is below 0x80, so the result is "A".
// "Édouard" starts with U+00C9, which is not ASCII, so it comes back unchanged.
QString _user_display_initial(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // One code point: a character outside the BMP is a surrogate pair.
    const int length = (trimmed.at(0).isHighSurrogate() && trimmed.size() > 1) ? 2 : 1;
    const QString first = trimmed.left(length);
    // Only ASCII is upper-cased; any other first character, including both units of a surrogate
    // pair, passes through unchanged.
    if (first.at(0).unicode() < 0x80)
        return first.toUpper();
    return first;
}

// The zero-margin layout lets the label fill the whole frame, so the centring is relative to the
// full square.
std::pair<QFrame*, QLabel*> _user_avatar_badge(const QString& name, int size, const QString& frame_style)
{
    auto* frame = new QFrame;
    frame->setFixedSize(size, size);
    frame->setStyleSheet(frame_style);

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* label = new QLabel(_user_display_initial(name));
    label->setAlignment(Qt::AlignCenter);
    // The font is 40% of the side, truncated, and never under 11 px. Size 40 gives 16 px; size 24
    // gives 9.6, truncated to 9 and raised to 11.
    const int font_px = std::max(11, static_cast<int>(size * 0.4));
    label->setStyleSheet(QStringLiteral("color: ") % TEXT % QStringLiteral("; font-size: ") % QString::number(font_px) %
                         QStringLiteral("px; font-weight: 800; background: transparent; border: none;"));
    layout->addWidget(label);
    return {frame, label};
}

// extra_style follows the card's QFrame rule, so a later rule with the same selector wins. _kv_row
// relies on this to change the radius and background.
QFrame* _card(const QString& extra_style)
{
    auto* card = new QFrame;
    card->setStyleSheet(QStringLiteral("QFrame { background: ") % BG_CARD %
                        QStringLiteral("; border-radius: 16px; border: 1px solid ") % BORDER_CARD %
                        QStringLiteral("; }") % extra_style);
    return card;
}

// A 16 px radius on a 32 by 32 frame makes a full circle. The icon label is placed by hand at (8,
// 8) with a 16 by 16 size, which centres it without a layout.
QFrame* _icon_circle(const QString& color_bg, QStyle::StandardPixmap icon_type, QStyle* style_ref)
{
    auto* circle = new QFrame;
    circle->setFixedSize(32, 32);
    circle->setStyleSheet(QStringLiteral("QFrame { background: ") % color_bg %
                          QStringLiteral("; border-radius: 16px; border: none; }"));

    auto* icon = new QLabel(circle);
    icon->setGeometry(8, 8, 16, 16);
    icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // The caller's style supplies the standard icon, drawn at the label's 16 by 16 size.
    icon->setPixmap(style_ref->standardIcon(icon_type).pixmap(16, 16));
    return circle;
}

// The label is returned so the caller can key or retitle it. The trailing stretch keeps the icon
// and title at the left edge.
std::pair<QHBoxLayout*, QLabel*> _card_section_header(const QString& title, const QString& color_bg,
                                                      QStyle::StandardPixmap icon_type, QStyle* style_ref)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(_icon_circle(color_bg, icon_type, style_ref));

    auto* label = new QLabel(title);
    label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: ") % TEXT %
                         QStringLiteral("; background: transparent; border: none;"));
    row->addWidget(label);
    row->addStretch();
    return {row, label};
}

// Normal and hover backgrounds come from the arguments. The disabled look is always dim text on a
// near-transparent white, whatever colours were passed.
QPushButton* _btn(const QString& label, const QString& bg, const QString& hover, const QString& text_color)
{
    auto* button = new QPushButton(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(42);
    // The disabled rule comes last so that it also beats the hover rule.
    button->setStyleSheet(QStringLiteral("QPushButton { background: ") % bg %
                          QStringLiteral("; border: none; border-radius: 10px; padding: 0 18px; color: ") % text_color %
                          QStringLiteral("; font-weight: 600; font-size: 13px; }\n"
                                         "QPushButton:hover { background: ") %
                          hover %
                          QStringLiteral("; }\n"
                                         "QPushButton:disabled { background: rgba(255,255,255,0.04); color: ") %
                          TEXT_DIM % QStringLiteral("; }"));
    return button;
}

QLabel* _section_note(const QString& text)
{
    auto* label = new QLabel(text);
    // Wrapping lets a long note break across lines instead of widening the card.
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: ") % TEXT_DIM %
                         QStringLiteral("; font-size: 12px; background: transparent; border: none;"));
    return label;
}

QLabel* _field_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: ") % TEXT_GREY %
                         QStringLiteral("; font-size: 12px; font-weight: 600; background: transparent; border: none;"));
    return label;
}

// The box has no text; callers set or key it. The checked indicator draws :/ui/check.png, so
// register_style_icons must run before the sheet is used. After the first call it does nothing.
QCheckBox* _check_box()
{
    register_style_icons();
    auto* box = new QCheckBox;
    box->setStyleSheet(
        QStringLiteral("QCheckBox { color: ") % TEXT_GREY %
        QStringLiteral("; font-size: 13px; spacing: 8px; background: transparent; }\n"
                       "QCheckBox::indicator { width: 16px; height: 16px; border-radius: 4px; border: 1px solid ") %
        TEXT_DIM % QStringLiteral("; background: ") % BG_INPUT %
        QStringLiteral("; }\n"
                       "QCheckBox::indicator:hover { border: 1px solid ") %
        ACCENT_BLUE %
        QStringLiteral("; }\n"
                       "QCheckBox::indicator:checked { border: 1px solid ") %
        ACCENT_BLUE % QStringLiteral("; background: ") % ACCENT_BLUE %
        QStringLiteral("; image: url(:/ui/check.png); }\n"
                       "QCheckBox::indicator:disabled { border: 1px solid ") %
        BORDER_CARD % QStringLiteral("; }"));
    return box;
}

} // namespace kestrova::ui_main
