#pragma once

#include "delivery/tone.h"
#include "run/run_summary.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace kestrova {

// How one photo of a job ended.
enum class PhotoResult {
    Sent,
    Failed,
    WillRetry,    // failed for a passing reason while watching; it goes again by itself
    Skipped,      // left out by the user's choice: its name is on the service
    AlreadySent,  // its content went to the project in an earlier run
    StillWriting, // the job ended before the photo was finished
};

// The word the activity log records for a result.
QString result_name(PhotoResult result);

// What became of the photos of one job: a press of Upload Now with every run
// it takes, or the runs of a watch until there is nothing left to do. Each
// photo counts once, by its latest result. GUI thread only.
class RunReport
{
public:
    bool is_open() const { return _open; }
    // A new job; what the last one counted is forgotten.
    void open();
    void close() { _open = false; }

    void record(const QString& path, PhotoResult result);

    RunCounts counts() const;
    QStringList paths_with(PhotoResult result) const;

private:
    // The counts are kept as results come, so that reading them costs the
    // same at the 20,000th photo as at the first.
    void _count(PhotoResult result, int by);

    bool _open = false;
    QHash<QString, PhotoResult> _results;
    RunCounts _counts;
};

// The status line at the end of a job that was neither stopped nor part of a
// watch, with its colour: "Completed ✓" in green only when every photo of the
// job is on the service, with the figures other than the photos sent named.
struct EndStatus
{
    QString text;
    Tone tone;
};
EndStatus end_status(const RunCounts& counts);

} // namespace kestrova
