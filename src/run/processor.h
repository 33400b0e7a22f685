#pragma once

#include "base/config.h"
#include "net/http.h"
#include "photo/local_file.h"
#include "run/run_pace.h"
#include "run/sent_photos.h"
#include "run/service_listing.h"
#include "run/upload_queue.h"
#include "store/manifest.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova {

class FTPClient;
class SendCopies;

// How one file of a run ended, as sig_file_done reports it.
enum FileOutcome : int {
    FILE_UPLOADED = 0,
    // The service answered 408, 429 or 5xx, or something other than the
    // service answered (a venue network's sign-in page, a proxy): the same file
    // may well go through later.
    FILE_RETRYABLE = 1,
    // Anything else (refused by the service, a file that is gone or cannot be
    // read at any step): sending the unchanged file again would fail again.
    FILE_FAILED = 2,
    // Its content is on the project already: the manifest records an earlier
    // transfer of it there. It is not sent again.
    FILE_ALREADY_SENT = 3,
    // The service could not be reached or did not answer in time: the file may
    // go through once the service can be reached again.
    FILE_UNREACHABLE = 4,
};

// One upload run on a thread of its own: tidies the session's manifest,
// registers the given files, then sends the pending ones one at a time in
// batches, with a pause between batches when the run configuration asks for one
// ("wait_between_batches" above 0). Files handed in while the run goes
// (add_files) are registered and sent in the same run. With "newest_first" set,
// the photo taken last goes next (see UploadQueue); otherwise files go in the
// order they came. When the service answers 429 or 503 the run waits before its
// next file: the Retry-After the service gave, else a pause that grows with each
// such answer in a row. It reports only through its signals (emitted on the
// worker thread; connect them queued) and QThread::finished.
//
// Its status and log lines are in the run configuration's "language" ("th" or
// "en"; Thai when absent or unknown).
//
// Beyond the run configuration keys of its contract it reads "send_as" (an
// object from a file's path to the name it is sent under, for files that do not
// go under their own name) and "report_summary" (false leaves the summary line
// to the caller, who counts photos the worker never saw; true when absent).
//
// sig_counters carries a QVariantMap with the int entries "queued", "uploaded",
// "failed" and "skipped" for this run only; "skipped" counts the files whose
// content was on the project already. sig_progress carries bytes as int;
// files of 2 GiB or more report INT_MAX for every larger figure; HTTP and FTP
// transfers both report while the file goes. sig_pace follows the run as a whole:
// the file being sent among the run's files, the recent speed in bytes per second
// and the seconds left (both below 0 while not yet known), at each file's turn and
// at most about ten times a second while it goes.
class ProcessorThread : public QThread
{
    Q_OBJECT

public:
    // `listing`, when given, is what the project holds on the service: a photo
    // counts as there already only when it holds the name and size that went,
    // and what the run stores is added to it.
    ProcessorThread(Config cfg, QStringList pending_files, QObject* parent = nullptr,
                    std::shared_ptr<ServiceListing> listing = nullptr);
    ~ProcessorThread() override;

    // Asks the run to end at its next check (between files, or within 0.5 s of
    // a pause); a transfer in progress is not cut off. Any thread, any time.
    void stop();

    // Hands more files to the run while it goes; any thread. True when the run
    // takes them (each is then registered and sent, or gets its sig_file_done,
    // unless the run is stopped or crashes first); false once the run has ended
    // its intake (it found nothing more to send, or was stopped). They are sent
    // under the names `send_as` gives (path → name), or their own.
    bool add_files(const QStringList& files, const QHash<QString, QString>& send_as = {});

    // A run kept open waits for more files when it has sent every file it was
    // given, instead of ending (a watch's one run); any thread.
    void keep_open(bool open);

    // The longest pause a Retry-After can impose on a run.
    static constexpr int LONGEST_SERVICE_PAUSE_S = 300;

signals:
    void sig_status(const QString& text);
    void sig_counters(const QVariantMap& counters);
    void sig_progress(int done, int total);
    void sig_file(const QString& file_name);
    void sig_error(const QString& text);
    void sig_log(const QString& line);
    void sig_pace(int position, int count, double bytes_per_second, int seconds_left);
    // Once per file of the run that was stored, failed or found sent already,
    // with its path as given and, for a failure, what went wrong; files left
    // untouched by a stop or a crash get none.
    void sig_file_done(const QString& file_path, int outcome, const QString& detail);
    // The service answered 429 or 503 and asked (or is given) this long to
    // recover; the run waits that long before its next file.
    void sig_service_busy(int seconds);
    // Just before a file goes: its path as given and the size of what goes (a
    // copy at the run's size, or the file itself). The names record of the
    // manifest has noted that size by then.
    void sig_sending(const QString& file_path, qint64 bytes);

protected:
    void run() override;

    // One batch; the first rule that applies sends each file: HTTP when
    // `http_upload_url` is set, else FTP when `ftp` is given, else the file is
    // only marked skipped. Virtual so that a subclass can route a whole run
    // through FTP, which the always-formed upload URL otherwise overrides.
    virtual void _process_batch(const std::vector<ManifestRow>& batch, Manifest& manifest, FTPClient* ftp,
                                bool jpeg_limit_enabled, int jpeg_limit_kb, const QString& tmp_dir,
                                const QString& remote_base, const QString& session_id,
                                const QString& http_upload_url = QString(), const http::Headers& http_headers = {});

private:
    void _do_run();
    void _emit_log(const QString& msg);
    void _sleep_interruptible(int seconds);
    void _sleep_interruptible_ms(qint64 ms);
    void _emit_counters();
    // Registers the hashed files of the run; those found sent already are
    // reported and left out, those that cannot be registered fail.
    struct Hashed;
    void _register(Manifest& manifest, const std::vector<Hashed>& files, const UploadTarget& target,
                   QSet<QString>& not_sending);
    void _registration_failed(const QString& path, const QString& name, const std::exception& e);
    // Reads `paths` for their digests and registers them; those not to be sent
    // (sent already, unreadable) are added to `not_sending`.
    void _hash_and_register(const QStringList& paths, Manifest& manifest, const UploadTarget& target,
                            const QHash<QString, QString>& send_as, QSet<QString>& not_sending);
    // Puts the pending rows of `paths` (all pending rows when empty) in the queue.
    void _enqueue(Manifest& manifest, UploadQueue& queue, const QSet<QString>& paths, int max_attempts);
    // The files handed in since the last look; when there are none and
    // `close_if_none`, the intake closes.
    // `queue_empty`: the run has nothing left to send; unless it is kept
    // open, the intake then closes when nothing was handed in.
    QStringList _take_handed_in(bool queue_empty, QHash<QString, QString>& send_as);
    bool _more_handed_in();
    void _close_intake();
    // After a 429 or 503: how long the service asks the run to wait.
    void _service_asked_to_wait(const http::Response& resp);
    // Something other than the service answered the upload of `path`.
    void _not_the_service(Manifest& manifest, const QString& path, const QString& file_name,
                          const http::Response& resp);
    // The file of `row` cannot be read at its turn: it fails on its own.
    void _local_file_failed(Manifest& manifest, const ManifestRow& row, LocalFile state);
    void _file_started(const QString& file_path);
    void _file_bytes(qint64 sent, qint64 size);
    void _file_ended();
    void _emit_pace();
    // A status or log text of the run's language.
    QString _text(const char* key, const QStringList& values = {}) const;
    // "Uploaded: name (1.4 s)", or without the time when it is under a tenth.
    QString uploaded_line(const char* key, const QString& name, double seconds) const;

    const Config cfg;
    const QStringList pending_files;
    const std::shared_ptr<ServiceListing> _listing;
    // The project in the names record: the run's upload URL.
    QString _project;
    // "language" of the run configuration ("th" when absent): the worker speaks the
    // language the window spoke when the run was made.
    const QString _language;
    std::atomic<bool> _stop_flag{false};
    int _run_total = 0;
    int _run_uploaded = 0;
    int _run_failed = 0;
    int _run_already_sent = 0;
    std::unique_ptr<RunPace> _pace;
    QHash<QString, int> _pace_index; // the run's files in _pace
    // The files to send for this run's photos, scaled to its "photo_size".
    std::unique_ptr<SendCopies> _copies;
    // The run's HTTP uploads, on the worker thread only.
    std::unique_ptr<http::Session> _upload_session;
    QElapsedTimer _clock;
    qint64 _last_pace_ms = 0;

    std::mutex _intake_lock; // guards the four below
    std::condition_variable _intake_changed;
    QStringList _handed_in;
    QHash<QString, QString> _handed_in_names;
    bool _keep_open = false;
    bool _intake_closed = false;

    // The pause the service's last answer asked for (0: none), and the 429 or
    // 503 answers in a row that came without a Retry-After.
    int _service_pause_s = 0;
    int _busy_answers = 0;
};

} // namespace kestrova
