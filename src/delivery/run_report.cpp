/*
 * Keeps what became of each photo of one job. record holds one latest result per path and moves
 * the running counts by the difference, so counts() only copies them, and open clears both.
 * end_status turns the counts into the closing line and its tone, and result_name gives the log's
 * word for a result.
 */
#include "delivery/run_report.h"

#include "text/i18n.h"

namespace kestrova {

QString result_name(PhotoResult result)
{
    switch (result) {
    case PhotoResult::Sent:
        return QStringLiteral("sent");
    case PhotoResult::Failed:
        return QStringLiteral("failed");
    case PhotoResult::WillRetry:
        return QStringLiteral("failed_will_retry");
    case PhotoResult::Skipped:
        return QStringLiteral("skipped");
    case PhotoResult::AlreadySent:
        return QStringLiteral("already_sent");
    case PhotoResult::StillWriting:
        return QStringLiteral("still_being_written");
    }
    // Reached only by a value outside the enum: empty text.
    return QString();
}

void RunReport::open()
{
    _open = true;
    _results.clear();
    _counts = RunCounts();
}

void RunReport::record(const QString& path, PhotoResult result)
{
    const auto it = _results.find(path);
    if (it == _results.end()) {
        _results.insert(path, result);
        ++_counts.total;
    } else {
        // A later result takes back the old one's count: Failed then Sent leaves failed 0, sent 1,
        // total 1.
        _count(it.value(), -1);
        it.value() = result;
    }
    _count(result, 1);
}

void RunReport::_count(PhotoResult result, int by)
{
    switch (result) {
    case PhotoResult::Sent:
        _counts.sent += by;
        break;
    case PhotoResult::Failed:
    // A retry still to come counts as failed until it ends otherwise.
    case PhotoResult::WillRetry:
        _counts.failed += by;
        break;
    case PhotoResult::Skipped:
        _counts.skipped += by;
        break;
    case PhotoResult::AlreadySent:
        _counts.already_sent += by;
        break;
    case PhotoResult::StillWriting:
        _counts.still_writing += by;
        break;
    }
}

RunCounts RunReport::counts() const
{
    return _counts;
}

QStringList RunReport::paths_with(PhotoResult result) const
{
    QStringList paths;
    for (auto it = _results.cbegin(); it != _results.cend(); ++it) {
        if (it.value() == result)
            paths << it.key();
    }
    // In path order, not the hash's.
    paths.sort();
    return paths;
}

EndStatus end_status(const RunCounts& counts)
{
    const QString language = LanguageManager::get_language();
    // total > 0 keeps an empty job from reading as done.
    if (counts.all_sent() && counts.total > 0)
        return {_t(QStringLiteral("upload_done")), Tone::Good};
    // Nothing went because the user left it all out: as before, the duplicates were skipped.
    if (counts.skipped == counts.total)
        return {_t(QStringLiteral("all_skipped")), Tone::Working};
    const QString figures = run_figures(language, counts);
    if (counts.all_on_service())
        return {_t(QStringLiteral("upload_done_with"), figures), Tone::Good};
    // What the user left out is their choice; a failure or a photo still being
    // written needs them.
    return {_t(QStringLiteral("upload_finished_with"), figures),
            counts.failed + counts.still_writing > 0 ? Tone::Bad : Tone::Working};
}

} // namespace kestrova
