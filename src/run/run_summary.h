#pragma once

#include <QString>

namespace kestrova {

// How the photos of one run ended, for its summary. Every photo of the run is
// counted once: stored now, failed, left out by the user's choice (its name was
// on the service), found on the service from an earlier run, or still being
// written when the run ended.
struct RunCounts
{
    int total = 0;
    int sent = 0;
    int failed = 0;
    int skipped = 0;
    int already_sent = 0;
    int still_writing = 0;

    // Every photo of the run is on the service.
    bool all_on_service() const { return sent + already_sent == total; }
    // Every photo of the run was sent by this run, and nothing else happened.
    bool all_sent() const { return sent == total && failed + skipped + already_sent + still_writing == 0; }
};

// The run's summary line in `language` ("th" or "en"): "✅ Summary: all
// uploaded, 3/3 files" when every photo went; otherwise the figures that are not
// zero, "⚠️ Summary: 2/5 files uploaded / 1 failed / 2 skipped by your choice",
// with ✅ when every photo is on the service all the same.
QString summary_line(const QString& language, const RunCounts& counts);

// The figures that are not zero, for a status line: "2 sent · 1 failed".
QString run_figures(const QString& language, const RunCounts& counts);

} // namespace kestrova
