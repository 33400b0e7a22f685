// What became of each photo of a job, and the end of the job: its summary in
// the log, its status line, and a record of every photo in the activity log
// that outlives the window.

#include "app/app_controller.h"

#include "run/processor.h"
#include "text/i18n.h"
#include "ui/main_window.h"
#include "ui/style.h"

namespace kestrova {

void AppController::_open_job()
{
    _report.open();
}

void AppController::_record(const QString& path, PhotoResult result, const QString& reason)
{
    _report.record(path, result);
    if (!_logger)
        return;
    LogFields fields{{QStringLiteral("file"), path}, {QStringLiteral("result"), result_name(result)}};
    if (!reason.isEmpty())
        fields.emplace_back(QStringLiteral("reason"), reason);
    const bool went_wrong =
        result == PhotoResult::Failed || result == PhotoResult::WillRetry || result == PhotoResult::StillWriting;
    if (went_wrong)
        _logger->warn(QStringLiteral("photo_result"), fields);
    else
        _logger->info(QStringLiteral("photo_result"), fields);
}

void AppController::_end_job_when_idle()
{
    // Photos waiting for an answer belong to the job: it ends once they have one.
    if (_processor_active || _preparing || !_pending_files.isEmpty() || _questions.count() > 0)
        return;
    if (photos_being_written() > 0) {
        _win->set_status(_t(QStringLiteral("still_writing_status"), QString::number(photos_being_written())),
                         ui_main::YELLOW);
        return;
    }
    std::optional<RunCounts> counts;
    if (_report.is_open()) {
        counts = _report.counts();
        _report.close();
        _summarise(*counts);
    }
    _show_run_end_status(counts);
    if (!_auto_running)
        _show_idle_buttons();
    emit job_state_changed();
}

void AppController::_summarise(const RunCounts& counts)
{
    if (counts.total == 0)
        return;
    if (counts.already_sent > 0)
        _append_log(_t(QStringLiteral("already_sent_log"), QString::number(counts.already_sent)));
    _append_log(summary_line(LanguageManager::get_language(), counts));
    _log_info(QStringLiteral("run_summary"), {{QStringLiteral("photos"), counts.total},
                                              {QStringLiteral("sent"), counts.sent},
                                              {QStringLiteral("failed"), counts.failed},
                                              {QStringLiteral("skipped"), counts.skipped},
                                              {QStringLiteral("already_sent"), counts.already_sent},
                                              {QStringLiteral("still_being_written"), counts.still_writing}});
}

void AppController::_show_run_end_status(const std::optional<RunCounts>& counts)
{
    if (_auto_running) {
        _show_watch_status();
        return;
    }
    if (!counts) {
        // The stop's own status stands: the files it held back are not sent.
        _win->set_status(_t(QStringLiteral("stopped")), ui_main::RED);
        return;
    }
    const EndStatus end = end_status(*counts);
    _win->set_status(end.text, ui_main::tone_colour(end.tone));
}

} // namespace kestrova
