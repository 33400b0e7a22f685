#pragma once

#include "ui/page_widgets.h"

class QLabel;
class QPushButton;

namespace kestrova {

// The Google Drive page: three steps and one button to the service's sync page.
class DriveSyncPage : public ui_main::ScrollPage
{
    Q_OBJECT

public:
    explicit DriveSyncPage(QWidget* parent = nullptr);

    void retranslate();

    QLabel* lbl_drive_sub = nullptr;
    QPushButton* btn_open_drive_sync = nullptr;
};

} // namespace kestrova
