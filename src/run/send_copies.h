#pragma once

#include <QString>

#include <future>

namespace kestrova {

// Where a session's files for sending are made: APP_BASE/tmp/{session id}.
QString send_copies_dir(const QString& session_id);

// Deletes whatever is left in the session's folder for sending: copies of a
// run the program did not see to its end. Nothing for an invalid session id.
void remove_leftover_copies(const QString& session_id);

// What goes to the service for one photo: the photo itself, or a copy made
// for sending, which is deleted as soon as this object goes (the try is over,
// however it ended). Move-only.
class SendFile
{
public:
    SendFile() = default;
    // The photo itself, unchanged.
    explicit SendFile(QString photo);
    ~SendFile();
    SendFile(SendFile&& other) noexcept;
    SendFile& operator=(SendFile&& other) noexcept;
    SendFile(const SendFile&) = delete;
    SendFile& operator=(const SendFile&) = delete;

    // The file that goes.
    const QString& path() const { return _path; }
    // The long edge of a scaled copy; 0 when the photo goes at its own size.
    int long_edge() const { return _long_edge; }

    // What goes passes through the JPEG size limiter, whose copy (in `tmp_dir`)
    // then goes instead and is deleted with this object.
    void limit(const QString& tmp_dir, int limit_kb);

private:
    friend class SendCopies;
    void _remove();

    QString _path;
    int _long_edge = 0;
    QString _folder;  // the scaled copy's own folder
    QString _limited; // the limiter's copy
};

// Makes the files to send for one run's photos. A photo whose long edge is
// larger than the run's size goes as a copy scaled down to it, made in a folder
// of its own under `tmp_dir`; any other photo, and one of which no copy can be
// made, goes as it is. Copies are made ahead on a thread of their own: the
// photo expected first's from the start, the one expected next's while the
// current one goes.
class SendCopies
{
public:
    // `long_edge` 0 sends every photo as it is. `first`, when given: the photo
    // expected to go first, whose copy is started at once.
    SendCopies(QString tmp_dir, int long_edge, const QString& first = QString());
    // Waits for a copy still being made, and deletes it.
    ~SendCopies();
    SendCopies(const SendCopies&) = delete;
    SendCopies& operator=(const SendCopies&) = delete;

    // The photo expected to go after the one taken next. A run's order can
    // change while it goes (a new photo goes ahead of a backlog): a copy made
    // ahead waits for its photo's turn.
    void comes_next(const QString& photo);
    // The file to send for `photo`: the copy made ahead, or one made now. Then
    // starts on the photo expected next, unless a copy is being made already.
    SendFile take(const QString& photo);

private:
    // Any thread: it touches nothing of this object.
    static SendFile _make(const QString& photo, const QString& folder, int long_edge);
    void _start_after(const QString& photo);
    // Each copy has a folder of its own: two photos of one name never meet.
    QString _next_folder();

    QString _tmp_dir;
    int _long_edge;
    QString _next;
    int _copies_made = 0;
    QString _ahead_photo;
    std::future<SendFile> _ahead;
};

} // namespace kestrova
