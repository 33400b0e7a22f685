#pragma once

#include "base/config.h"
#include "run/run_config.h"
#include "ui/page_widgets.h"

#include <QComboBox>
#include <QString>
#include <QVariantMap>

class QCheckBox;
class QComboBox;
class QPaintEvent;
class QStyleOptionComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kestrova {

// The project list. Closed, it shows the chosen entry from its start, so the
// project's name reads in full; when the count after the name does not fit
// as well, it is cut off with "…" rather than clipped mid-letter.
class ProjectComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    // The text as the closed list shows it.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect _text_rect(const QStyleOptionComboBox& option) const;
    QString _fitted(const QString& text, int width) const;
};

// The upload page: source folder, project and size, the run buttons, and the
// run's status line, progress, current file, counter pills and log. The main
// window forwards the controller's view operations here; the page knows no
// controller, the window connects its buttons.
class UploadPage : public ui_main::ScrollPage
{
    Q_OBJECT

public:
    // Lines the log view keeps; older ones leave it (the activity log keeps them).
    static constexpr int LOG_VIEW_LINES = 3000;

    static constexpr int LOG_MIN_HEIGHT = 120;
    // The project list's entries carry the project's name in this role beside the slug (their data).
    static constexpr int PROJECT_NAME_ROLE = Qt::UserRole + 1;
    // The chosen project's name (its slug when the list has no name for it).
    QString project_name() const;

    explicit UploadPage(QWidget* parent = nullptr);

    void set_status(const QString& text, const QString& color);
    void set_error(const QString& text);
    void set_current_file(const QString& name);
    // Where the run stands, shown after the current file: "12 / 40 · 3.2 MB/s ·
    // about 1 min left"; a speed or time below 0 is not known yet and left out.
    void set_pace(int position, int count, double bytes_per_second, int seconds_left);
    static QString _pace_text(int position, int count, double bytes_per_second, int seconds_left);
    void set_progress(qint64 done, qint64 total);
    void append_log(const QString& line);
    // Run counters as the worker sends them: int entries "queued",
    // "uploaded", "failed" and "skipped", each of which may be absent.
    void update_counters(const QVariantMap& counts);
    void update_counter(QLabel* pill, const QString& title, const QVariant& value);
    // While watching, the project list is locked (a slip would send the next photos elsewhere) and
    // the project the photos go to is named beside Stop.
    void set_auto_running(bool running);

    QString _get_selected_project_slug() const;
    void load_cfg_into_ui(const Config& cfg);
    // What the person chose: folder, subfolders, size, project.
    UploadChoices choices() const;

    // Sets the page's catalogue texts again in the current language.
    void retranslate();

    // Counter pills: a label drawn from its "title", "value" and "color".
    static QLabel* _pill(const QString& title, const QString& value, const QString& color);
    static void _update_pill_style(QLabel* pill);

    QLabel* _lbl_folder_sec = nullptr;
    QLabel* _lbl_proj_sec = nullptr;
    QLabel* lbl_photo_size = nullptr;
    QLabel* lbl_logs_hdr = nullptr;

    QLineEdit* txt_folder = nullptr;
    QPushButton* btn_browse = nullptr;
    // Photos of the folder's subfolders too ("include_subfolders").
    QCheckBox* chk_include_subfolders = nullptr;
    ProjectComboBox* cmb_project_slug = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_new_project = nullptr;
    // Its entries carry the stored value ("2000", "ORIGINAL") as their data; see ui/choices.h.
    QComboBox* cmb_size = nullptr;
    QPushButton* btn_process_once = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_send_now = nullptr;
    QLabel* lbl_watch_target = nullptr;

    QLabel* lbl_status = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* lbl_current_file = nullptr;
    QLabel* lbl_queued = nullptr;
    QLabel* lbl_uploaded = nullptr;
    QLabel* lbl_failed = nullptr;
    // Plain-text view: appending a line costs the same however long the log
    // has grown, and the log is never trimmed.
    QPlainTextEdit* txt_log = nullptr;

private:
    QString _current_file;
    bool _watching = false;
    struct
    {
        int position = 0, count = 0;
        double bytes_per_second = -1;
        int seconds_left = -1;
    } _pace;

    void _show_current_file();
    void _show_watch_target();
    QWidget* _build_config_card();
    QWidget* _build_progress_card();
    QWidget* _build_log_card();
};

} // namespace kestrova
