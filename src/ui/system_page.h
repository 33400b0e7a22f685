#pragma once

#include "base/config.h"
#include "ui/page_widgets.h"

#include <tuple>

#include <utility>

class QFrame;
class QLabel;
class QPushButton;

namespace kestrova {

// The system page: whether the service answered the last refresh and what the
// signed-in account may do, in eight tiles, with one refresh button.
class SystemPage : public ui_main::ScrollPage
{
    Q_OBJECT

public:
    explicit SystemPage(QWidget* parent = nullptr);

    // Fills the eight tiles in order. A member of the wrong kind throws
    // RecordError where it is used; the tiles filled before keep their texts.
    // A level that is no number at all is not one of them: the page must stay
    // usable when even the offline display carries such a level. Such a level
    // grants nothing and names nothing: the role tile shows the role's own
    // text, or "—" for a role outside the table; the plan tile plan_name or
    // "CLIENT"; expiry and face scans read as for an ordinary account.
    void update_system_overview(const Config& stats, const Config& me, const Config& sub_info, bool server_ok);

    void retranslate();

    // A tile: its frame and its value label.
    static std::pair<QFrame*, QLabel*> _kv_row(const char* label_key);

    QLabel* lbl_settings_hdr = nullptr;
    QLabel* lbl_adv_hdr = nullptr;
    QLabel* _lbl_system_title = nullptr;
    QLabel* lbl_system_desc = nullptr;
    QLabel* lbl_server_status_val = nullptr;
    QLabel* lbl_account_name_val = nullptr;
    QLabel* lbl_account_role_val = nullptr;
    QLabel* lbl_plan_name_val = nullptr;
    QLabel* lbl_expire_at_val = nullptr;
    QLabel* lbl_project_count_val = nullptr;
    QLabel* lbl_storage_val = nullptr;
    QLabel* lbl_ai_scan_val = nullptr;
    QPushButton* btn_system_refresh = nullptr;

private:
    // The records of the last update, so a language switch can show them again.
    std::tuple<Config, Config, Config, bool> _shown{Config(), Config(), Config(), false};
};

} // namespace kestrova
