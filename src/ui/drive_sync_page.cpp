/*
 * Builds the page's widgets once, when it is constructed: a top card with a badge and a
 * description, then a two-column grid holding a card with the button that opens the sync page and
 * a card with three step notes. Every text widget is created empty and given a key string through
 * `_keyed`. `retranslate` passes the whole page to `_retranslate_texts`.
 */
#include "ui/drive_sync_page.h"

#include "text/i18n.h"
#include "ui/page_widgets.h"
#include "ui/style.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

using namespace ui_main;

DriveSyncPage::DriveSyncPage(QWidget* parent)
    : ScrollPage(parent)
{
    // Outer margins 36/28/36/36 with 18 pixels between the cards.
    QVBoxLayout* page = _scroll_page(this, QMargins(36, 28, 36, 36), 18);

    auto* hero = _card();
    auto* hero_layout = new QVBoxLayout(hero);
    hero_layout->setContentsMargins(24, 24, 24, 24);
    hero_layout->setSpacing(12);
    auto* badge_row = new QHBoxLayout;
    badge_row->setSpacing(10);
    badge_row->addWidget(_keyed(_badge(QString(), QStringLiteral("rgba(59,130,246,0.14)"), QStringLiteral("#93c5fd"),
                                       QStringLiteral("rgba(59,130,246,0.22)")),
                                "badge_integration"));
    badge_row->addStretch();
    // The page's title stands once, in the top bar; the card says what the page is for.
    hero_layout->addLayout(badge_row);
    lbl_drive_sub =
        _keyed(_plain_label(QString(), QStringLiteral("font-size: 13px; color: ") % TEXT_GREY % QStringLiteral(";")),
               "drive_page_sub");
    lbl_drive_sub->setWordWrap(true);
    hero_layout->addWidget(lbl_drive_sub);
    page->addWidget(hero);

    auto* grid = new QGridLayout;
    grid->setSpacing(18);

    auto* connect_card = _card();
    auto* connect_layout = new QVBoxLayout(connect_card);
    connect_layout->setContentsMargins(24, 24, 24, 24);
    connect_layout->setSpacing(14);
    // The helper returns the header layout and its title label, so the title can be given its own
    // key.
    auto [connect_header, connect_title] =
        _card_section_header(QString(), BLUE_DIM, QStyle::SP_DriveNetIcon, QApplication::style());
    _keyed(connect_title, "drive_connect_title");
    connect_layout->addLayout(connect_header);
    connect_layout->addWidget(_keyed(_section_note(QString()), "drive_connect_note"));
    btn_open_drive_sync = _btn(QString(), ACCENT_BLUE, ACCENT_BLUE_H);
    _keyed(btn_open_drive_sync, "drive_open_button");
    connect_layout->addWidget(btn_open_drive_sync);
    grid->addWidget(connect_card, 0, 0);

    auto* steps_card = _card();
    auto* steps_layout = new QVBoxLayout(steps_card);
    steps_layout->setContentsMargins(24, 24, 24, 24);
    steps_layout->setSpacing(10);
    auto [steps_header, steps_title] =
        _card_section_header(QString(), GREEN_DIM, QStyle::SP_FileDialogInfoView, QApplication::style());
    _keyed(steps_title, "drive_steps_title");
    steps_layout->addLayout(steps_header);
    // Each step is a separate note with its own key, in order.
    for (const char* step : {"drive_step_1", "drive_step_2", "drive_step_3"})
        steps_layout->addWidget(_keyed(_section_note(QString()), step));
    grid->addWidget(steps_card, 0, 1);

    // Stretch factors of 3 and 2 give the connect card three fifths of any spare width.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    page->addLayout(grid);

    // The final stretch keeps the cards at the top of a tall page.
    page->addStretch(1);
}

void DriveSyncPage::retranslate()
{
    _retranslate_texts(this);
}

} // namespace kestrova
