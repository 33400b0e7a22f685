/*
 * Turns a run's counts into text in the chosen language through LanguageManager::text_in. Each
 * figure is a key whose number is passed as its argument. other_figures gives the nonzero figures
 * other than sent, shared by the summary line and the status figures.
 */
#include "run/run_summary.h"

#include "text/i18n.h"

#include <QStringList>

namespace kestrova {

namespace {

// The figures other than the photos sent, in the order a summary names them.
QStringList other_figures(const QString& language, const RunCounts& counts)
{
    // The table's order is the order the figures appear in; a figure of zero is left out.
    const struct
    {
        int value;
        const char* key;
    } figures[] = {{counts.failed, "count_failed"},
                   {counts.skipped, "count_skipped"},
                   {counts.already_sent, "count_already_sent"},
                   {counts.still_writing, "count_still_writing"}};
    QStringList parts;
    for (const auto& figure : figures) {
        if (figure.value > 0)
            parts << LanguageManager::text_in(language, QLatin1String(figure.key), {QString::number(figure.value)});
    }
    return parts;
}

} // namespace

QString summary_line(const QString& language, const RunCounts& counts)
{
    const QStringList sent_of_total{QString::number(counts.sent), QString::number(counts.total)};
    // Example: total 5, sent 3, already_sent 2 is not all_sent, but all_on_service picks
    // summary_on_service, followed by the already-sent figure.
    if (counts.all_sent())
        return LanguageManager::text_in(language, QStringLiteral("worker_summary_ok"), sent_of_total);
    QStringList parts{LanguageManager::text_in(
        language, counts.all_on_service() ? QStringLiteral("summary_on_service") : QStringLiteral("summary_not_all"),
        sent_of_total)};
    parts += other_figures(language, counts);
    return parts.join(QStringLiteral(" / "));
}

QString run_figures(const QString& language, const RunCounts& counts)
{
    QStringList parts;
    if (counts.sent > 0)
        parts << LanguageManager::text_in(language, QStringLiteral("count_sent"), {QString::number(counts.sent)});
    // Sent is named only when above zero; with every count zero the result is an empty string.
    return (parts + other_figures(language, counts)).join(QStringLiteral(" · "));
}

} // namespace kestrova
