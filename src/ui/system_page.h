#pragma once

#include <QVBoxLayout>

#include "base/config.h"
#include "ui/page_widgets.h"

#include <tuple>

#include <utility>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace kestrova {

class CameraPanel;

// The settings page: the program's own settings (language, photo size,
// subfolders, keeping the sign-in, starting at login), then whether the service
// answered the last refresh and what the signed-in account may do, in eight
// tiles, with one refresh button. The page stores nothing: it reports a
// person's changes through its signals and the settings' own controls.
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

    // The camera receiver's panel, shown below the program's settings.
    void add_camera_panel(CameraPanel* panel);
    CameraPanel* camera_panel() const { return _camera_panel; }

    // Shows the two settings that live outside the window, without reporting them as changed.
    void show_sign_in_settings(bool keep_signed_in, bool start_at_login);

    // A tile: its frame and its value label.
    static std::pair<QFrame*, QLabel*> _kv_row(const char* label_key);

    // The program's settings. The photo size's entries carry the stored value
    // as their data (see ui/choices.h), the language's its code.
    QComboBox* cmb_language = nullptr;
    QComboBox* cmb_photo_size = nullptr;
    QCheckBox* chk_include_subfolders = nullptr;
    QCheckBox* chk_keep_signed_in = nullptr;
    QCheckBox* chk_start_at_login = nullptr;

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

signals:
    // A person chose, on this page: a language; to keep the sign-in or not; to start at login or not.
    void language_chosen(const QString& code);
    void keep_signed_in_chosen(bool keep);
    void start_at_login_chosen(bool start);

private:
    QWidget* _build_settings_card();

    QVBoxLayout* _page = nullptr;
    CameraPanel* _camera_panel = nullptr;

    // The records of the last update, so a language switch can show them again.
    std::tuple<Config, Config, Config, bool> _shown{Config(), Config(), Config(), false};
};

} // namespace kestrova
