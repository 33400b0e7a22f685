#include "ui/drive_sync_page.h"

#include "ui/page_widgets.h"
#include "ui/style.h"
#include "uploader/i18n.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

using namespace ui_main;

DriveSyncPage::DriveSyncPage(QWidget* parent)
    : QScrollArea(parent)
{
    QVBoxLayout* page = _scroll_page(this, QMargins(36, 28, 36, 36), 18);

    auto* hero = _card();
    auto* hero_layout = new QVBoxLayout(hero);
    hero_layout->setContentsMargins(24, 24, 24, 24);
    hero_layout->setSpacing(12);
    auto* badge_row = new QHBoxLayout;
    badge_row->setSpacing(10);
    badge_row->addWidget(_badge(QStringLiteral("INTEGRATION"), QStringLiteral("rgba(59,130,246,0.14)"),
                                QStringLiteral("#93c5fd"), QStringLiteral("rgba(59,130,246,0.22)")));
    badge_row->addStretch();
    hero_layout->addLayout(badge_row);
    lbl_drive_hdr =
        _plain_label(_t(QStringLiteral("drive_sync")),
                     QStringLiteral("font-size: 26px; font-weight: 700; color: ") % TEXT % QStringLiteral(";"));
    hero_layout->addWidget(lbl_drive_hdr);
    lbl_drive_sub = _plain_label(QStringLiteral("เชื่อมต่อ Google Drive บนหน้าเว็บครั้งเดียว แล้วกลับมาซิงก์งานจากตัวอัปโหลดได้ทันที"),
                                 QStringLiteral("font-size: 13px; color: ") % TEXT_GREY % QStringLiteral(";"));
    lbl_drive_sub->setWordWrap(true);
    hero_layout->addWidget(lbl_drive_sub);
    page->addWidget(hero);

    auto* grid = new QGridLayout;
    grid->setSpacing(18);

    auto* connect_card = _card();
    auto* connect_layout = new QVBoxLayout(connect_card);
    connect_layout->setContentsMargins(24, 24, 24, 24);
    connect_layout->setSpacing(14);
    connect_layout->addLayout(
        _card_section_header(QStringLiteral("เชื่อมต่อบัญชี"), BLUE_DIM, QStyle::SP_DriveNetIcon, QApplication::style())
            .first);
    connect_layout->addWidget(
        _section_note(QStringLiteral("ใช้บัญชี Google เดียวกับที่ต้องการเก็บรูป และทำขั้นตอนนี้เมื่อย้ายไปเครื่องหรือเซิร์ฟเวอร์ใหม่")));
    btn_open_drive_sync = _btn(QStringLiteral("เปิดหน้าซิงก์ Google Drive"), ACCENT_BLUE, ACCENT_BLUE_H);
    connect_layout->addWidget(btn_open_drive_sync);
    grid->addWidget(connect_card, 0, 0);

    auto* steps_card = _card();
    auto* steps_layout = new QVBoxLayout(steps_card);
    steps_layout->setContentsMargins(24, 24, 24, 24);
    steps_layout->setSpacing(10);
    steps_layout->addLayout(_card_section_header(QStringLiteral("ลำดับการใช้งาน"), GREEN_DIM,
                                                 QStyle::SP_FileDialogInfoView, QApplication::style())
                                .first);
    steps_layout->addWidget(_section_note(QStringLiteral("1. ล็อกอิน Google Drive บนหน้าเว็บหลัก")));
    steps_layout->addWidget(_section_note(QStringLiteral("2. ตรวจสอบว่าโฟลเดอร์ปลายทางถูกต้อง")));
    steps_layout->addWidget(_section_note(QStringLiteral("3. กลับมาหน้านี้แล้วกดซิงก์จากระบบเว็บ")));
    grid->addWidget(steps_card, 0, 1);

    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    page->addLayout(grid);

    page->addStretch(1);
}

void DriveSyncPage::retranslate()
{
    lbl_drive_hdr->setText(_t(QStringLiteral("drive_sync")));
}

} // namespace kestrova
