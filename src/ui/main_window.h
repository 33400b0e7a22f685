#pragma once

#include "base/config.h"
#include "run/run_config.h"
#include "ui/main_window_controller.h"
#include "ui/style.h"
#include "ui/window_placement.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace kestrova {

class DashboardPage;
class DriveSyncPage;
class SystemPage;
class UploadPage;

// The working window after sign-in: sidebar navigation, a top bar with the
// page header, language switch and user, and a stack of four pages
// (0 dashboard, 1 upload, 2 settings, 3 Google Drive). The controller drives it
// through the view operations below and the forwarded upload-page members;
// the window calls the controller only through its buttons, the language
// refresh and closing, and tells it of the choices to keep through its signals.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // `ctrl` may be null (nothing is called back then); it must outlive the window.
    // `in_steps`: only the frame and the dashboard are made now; prepare_ahead()
    // makes the other pages, and finish_building() whatever is left, which must
    // come before any other use of the window.
    explicit MainWindow(MainWindowController* ctrl, QWidget* parent = nullptr, bool in_steps = false);

    MainWindowController* const ctrl;

    // Stack index -> (title, subtitle).
    QMap<int, QPair<QString, QString>> page_titles;
    QList<QPushButton*> nav_btns;
    QList<QLabel*> nav_labels;
    QList<QFrame*> nav_cards;
    QList<QLabel*> nav_icons;
    QPushButton* btn_logout = nullptr;
    QPushButton* btn_close = nullptr;
    QLabel* lbl_page_title = nullptr;
    QLabel* lbl_page_subtitle = nullptr;
    QPushButton* btn_th = nullptr;
    QPushButton* btn_en = nullptr;
    QLabel* lbl_user_top = nullptr;
    QLabel* lbl_avatar_top = nullptr;
    // A passing notice under the top bar, over whichever page is on view.
    QLabel* lbl_notice = nullptr;
    QStackedWidget* stack = nullptr;

    // Upload-page members the controller reads and sets directly.
    QLineEdit* txt_folder = nullptr;
    QComboBox* cmb_project_slug = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_process_once = nullptr;
    QPushButton* btn_start = nullptr;
    QLabel* lbl_status = nullptr;

    UploadPage* upload_page() const { return _upload; }
    DashboardPage* dashboard_page() const { return _dashboard; }
    SystemPage* system_page() const { return _system; }
    DriveSyncPage* drive_sync_page() const { return _drive; }

    // Upload page (the choices and the project slug).
    QString _get_selected_project_slug() const;
    void load_cfg_into_ui(const Config& cfg);
    UploadChoices upload_choices() const;

    // Dashboard and system page. Records are the service's JSON; an absent
    // record is null. A member of the wrong kind throws ui_main::RecordError
    // where it is used (the caller catches it).
    void update_dashboard_stats(const Config& stats, const Config& me);
    void update_system_overview(const Config& stats, const Config& me, const Config& sub_info, bool server_ok);
    void _refresh_user_identity(const Config& me = Config());

    // Puts the window where `saved` says when that still fits whole on one of
    // the screens; otherwise it opens at its preferred size, cut to the
    // primary screen's free area, and centred there. Before show().
    void place_on_screen(const std::optional<ui_main::WindowPlacement>& saved);
    // Where the window is now (its size and place when not maximised), to be remembered.
    ui_main::WindowPlacement placement() const;

    // Shows `text` under the top bar for NOTICE_MS.
    static constexpr int NOTICE_MS = 10000;
    void show_notice(const QString& text);

    void finish_building();
    // One piece of the work that building and showing the window, or a page for
    // the first time, would do, done ahead while the window is hidden and the
    // program waits anyway: a page not made yet, else the window styled, else
    // laid out with the page on view, else one hidden page laid out. False when
    // nothing is left.
    bool prepare_ahead();

    void _set_page_header(int stack_idx);
    void _update_nav_styles();
    void _update_lang_ui();

public slots:
    // Status line and the upload worker's reports.
    void set_status(const QString& text, const QString& color = ui_main::GREEN);
    void set_error(const QString& text);
    void set_current_file(const QString& name);
    void set_pace(int position, int count, double bytes_per_second, int seconds_left);
    void set_progress(qint64 done, qint64 total);
    void append_log(const QString& line);
    // Run counters: int entries "queued", "uploaded", "failed", "skipped".
    void update_counters(const QVariantMap& counts);
    void set_auto_running(bool running);

    void _switch_page(int stack_idx, int btn_idx);
    void _switch_lang(const QString& lang);
    void refresh_ui();
    // The texts part of refresh_ui, without asking the controller to reload.
    void retranslate_texts();

signals:
    // The user chose a language on the top bar's switch.
    void language_switched(const QString& code);
    // The user chose a project in the upload page's list (its slug).
    void project_chosen(const QString& slug);
    // The upload page's choices are to be kept for the next start: Upload Now
    // was pressed, or the photo size or the subfolders choice was changed on
    // the settings page.
    void choices_to_keep();
    // Chosen on the settings page.
    void keep_signed_in_switched(bool keep);
    void start_at_login_switched(bool start);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_ui();
    QWidget* _build_sidebar();
    QWidget* _build_nav_item(int btn_idx, QStyle::StandardPixmap icon, const QString& key, int stack_idx);
    QWidget* _build_top_bar();
    void _build_page_dashboard();
    void _build_page_upload();
    void _build_page_settings();
    void _build_page_drive_sync();
    bool _build_next_page();
    void _fill_page_titles();
    void _retranslate_status();
    QString _controller_username() const;

    UploadPage* _upload = nullptr;
    DashboardPage* _dashboard = nullptr;
    SystemPage* _system = nullptr;
    DriveSyncPage* _drive = nullptr;
    QTimer* _notice_timer = nullptr;
    int _steps_prepared = 0;
};

} // namespace kestrova
