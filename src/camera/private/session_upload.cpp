// Receiving a file: STOR, APPE and REST, the end of a transfer, and the
// rule that a file is only given its name once it is whole and on the disk.

#include "camera/private/command_line.h"
#include "camera/private/data_channel.h"
#include "camera/private/ftp_path.h"
#include "camera/private/ftp_server.h"
#include "camera/private/ftp_session.h"
#include "platform/connection_end.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QStorageInfo>

#include <utility>

namespace kestrova::camera {

void Session::on_rest(const QString& argument)
{
    bool ok = false;
    // The argument must be a plain non-negative count. "-5" or "12k" gets 501 and leaves _rest
    // unchanged.
    const qint64 offset = argument.trimmed().toLongLong(&ok);
    if (!ok || offset < 0) {
        reply(501, QStringLiteral("REST needs a byte count"));
        return;
    }
    // The offset holds only for the next STOR or APPE. on_store takes it and resets it to 0 first
    // thing, whatever it decides afterwards.
    _rest = offset;
    reply(350, QStringLiteral("Going on at %1; send STOR or APPE").arg(offset));
}

void Session::on_store(bool append, const QString& argument)
{
    // REST and the announced size are both taken and cleared before any check, so a refused STOR
    // does not pass them on to the next one.
    const qint64 rest = std::exchange(_rest, 0);
    const std::optional<qint64> allocated = std::exchange(_allocated, std::nullopt);
    if (!data_ready_for_transfer())
        return;
    const std::optional<QString> clean = clean_path(argument);
    // "/" names the root, not a file, and gets 553 here. A name refused by resolve already had its
    // 553 from clean_path. Either way the prepared data connection is dropped.
    if (!clean || *clean == QLatin1String("/")) {
        if (clean)
            reply(553, QStringLiteral("A file name please"));
        drop_data();
        return;
    }
    const QString folder = on_disk(_server.root(), parent_of(*clean));
    if (!QFileInfo(folder).isDir() || !stays_inside(_server.root(), folder)) {
        drop_data();
        reply(550, QStringLiteral("No such folder"));
        return;
    }
    // Free space at the root is compared with the announced size before anything is written. For
    // example, 30000000 announced against 20000000 available gives 452.
    if (allocated && QStorageInfo(_server.root()).bytesAvailable() < *allocated) {
        drop_data();
        reply(452, QStringLiteral("Not enough space; try again later"));
        return;
    }

    // take removes the entry whatever branch follows, so a part serves at most one STOR or APPE.
    // Branches that do not continue it delete its file.
    const QString cut_part = _cut_parts.take(*clean);
    QString why;
    if (append && !cut_part.isEmpty()) {
        QFile part(cut_part);
        // APPE continues a kept part at the part's own size; any REST offset is ignored.
        why = _file.continue_at(cut_part, part.size());
    } else if (!append && rest > 0) {
        // STOR after REST needs a kept part at least as long as the offset. A 1000-byte part with
        // REST 1500 gives 554 and the part is deleted; with REST 800, writing goes on at byte 800.
        if (cut_part.isEmpty() || QFileInfo(cut_part).size() < rest) {
            if (!cut_part.isEmpty())
                QFile::remove(cut_part);
            drop_data();
            reply(554, QStringLiteral("Nothing to go on from at that offset; send the whole file"));
            return;
        }
        why = _file.continue_at(cut_part, rest);
    } else {
        if (!cut_part.isEmpty())
            QFile::remove(cut_part);
        // APPE adds to a transfer of this connection, never to a photo already kept.
        if (append && QFileInfo::exists(on_disk(_server.root(), *clean))) {
            drop_data();
            reply(550, QStringLiteral("A file of that name is kept already; it is not changed"));
            return;
        }
        // A plain STOR, or an APPE with nothing kept, writes into a new part file at a
        // server-chosen path. The target name is used only when the whole file is placed.
        why = _file.create(_server.new_part_path());
    }
    // A non-empty reason from create or continue_at means the part could not be opened. The part
    // is discarded and the reason is sent in the 451 reply.
    if (!why.isEmpty()) {
        _file.discard();
        drop_data();
        reply(451, QStringLiteral("Cannot write here: ") + why);
        return;
    }

    // These fields carry the transfer to upload_ended and place_upload, which run later from
    // signals. _allocated is restored so check_ended_upload can compare sizes.
    _upload_clean = *clean;
    _upload_append = append;
    _upload_running = true;
    _allocated = allocated;
    // The session's idle timer stops while the Upload keeps its own. For example,
    // data_idle_seconds 30 becomes 30000 ms.
    _idle.stop();
    const CameraLimits& limits = _server.settings().limits;
    _upload = new Upload(_file, limits.max_file_bytes, limits.data_idle_seconds * 1000, this);
    connect(_upload, &Upload::ended, this, &Session::upload_ended);
    reply(150, QStringLiteral("Ready for ") + name_of(*clean));
    // The channel is captured by pointer, so a failure from an older channel, after _data has been
    // replaced, fails the lambda's check and is ignored.
    DataChannel* data = _data;
    connect(data, &DataChannel::failed, this, [this, data](const QString& failure) {
        if (_data == data && _upload_running)
            upload_ended(Upload::End::Cut, failure);
    });
    // The 150 reply has already gone. If the stream exists, reading starts now; otherwise it
    // starts when the channel reports connected.
    if (data->stream())
        start_upload();
    else
        connect(data, &DataChannel::connected, this, &Session::start_upload);
    data->open();
}

void Session::start_upload()
{
    // This guards against a connected signal that arrives after the upload ended or the data
    // channel was dropped.
    if (_upload_running && _data && _data->stream())
        _upload->start(_data->stream());
}

void Session::upload_ended(Upload::End end, const QString& why)
{
    // An end can come from both Upload::ended and the channel's failed signal. _upload_running
    // lets only the first one through.
    if (!_upload_running)
        return;
    _upload_running = false;
    _upload->stop();
    // deleteLater is used because this is reached from inside the Upload's own ended emission.
    _upload->deleteLater();
    _upload = nullptr;
    drop_data();
    if (end != Upload::End::Closed) {
        upload_failed(end, why);
        return;
    }
    // A clean close is not yet success. _settling covers the time between the data connection
    // closing and the file being placed, and _data_ended measures that time against END_SETTLE_MS.
    _settling = true;
    _data_ended.start();
    check_ended_upload();
}

void Session::upload_failed(Upload::End end, const QString& why)
{
    const QString name = name_of(_upload_clean);
    ReceiverNote note;
    note.fields = {{QStringLiteral("address"), address()}, {QStringLiteral("file"), name}};
    switch (end) {
    case Upload::End::Closed:
    case Upload::End::Cut:
    case Upload::End::Idle:
        // These ends keep the part under _upload_clean so it can be continued. The other cases
        // discard it.
        keep_cut_part();
        reply(426, QStringLiteral("Transfer cut short (REST or APPE go on from here): ") + why);
        note.event = QStringLiteral("camera_transfer_cut");
        note.fields.append({QStringLiteral("error"), why});
        break;
    case Upload::End::DiskFull:
        _file.discard();
        reply(452, QStringLiteral("The disk is full; try again later"));
        note.level = ReceiverNote::Level::Error;
        note.event = QStringLiteral("camera_disk_full");
        note.problem_key = QStringLiteral("camera_disk_full");
        note.problem_values = QStringList{name};
        break;
    case Upload::End::WriteFailed:
        _file.discard();
        reply(451, QStringLiteral("Cannot write the file; try again later"));
        note.level = ReceiverNote::Level::Error;
        note.event = QStringLiteral("camera_write_failed");
        note.fields.append({QStringLiteral("error"), why});
        note.problem_key = QStringLiteral("camera_write_failed");
        note.problem_values = QStringList{name, why};
        break;
    case Upload::End::TooBig:
        _file.discard();
        reply(552, QStringLiteral("File too big"));
        note.level = ReceiverNote::Level::Warning;
        note.event = QStringLiteral("camera_file_too_big");
        break;
    }
    _server.note(note);
    // Every case sends its note and then runs after_transfer.
    after_transfer();
}

bool Session::control_confirms_end()
{
    // A lost, closed, reset or unconnected control connection counts as the camera having gone
    // away, so the file is not placed.
    if (_control_lost || _control->state() != QAbstractSocket::ConnectedState ||
        _control_end->how() == ConnectionEnd::How::Closed || _control_end->how() == ConnectionEnd::How::Reset)
        return false;
    // A camera that dies mid-photo closes its data connection as if it were
    // done; its control connection closing too, or an ABOR already on its way,
    // tells the difference. Read what has arrived, act on none of it yet.
    const bool holding = std::exchange(_holding, true);
    // A zero timeout does not block. Restoring the previous _holding keeps a login pause in force
    // if one is running.
    _control->waitForReadyRead(0);
    _holding = holding;
    if (_control_lost || _control->state() != QAbstractSocket::ConnectedState)
        return false;
    // Any ABOR line in the unread input counts, even behind other commands. Each line is trimmed
    // and stripped of telnet bytes before its verb is compared.
    for (const QByteArray& line : _input.split('\n')) {
        if (verb_of(without_telnet(line.trimmed())) == "ABOR")
            return false;
    }
    return true;
}

void Session::check_ended_upload()
{
    // Cut short by what the file itself shows: fewer bytes than the camera
    // announced, or a photo whose image stops early.
    const PhotoContent content = _file.content();
    QString cut;
    // For example, 5000 bytes announced and 4096 received counts as cut.
    if (_allocated && *_allocated != _file.size())
        cut = QStringLiteral("fewer bytes than announced");
    else if (content == PhotoContent::Truncated)
        cut = QStringLiteral("the photo ends before its image does");
    // Cleared here so that no announced size carries over to the next transfer.
    _allocated.reset();
    if (!cut.isEmpty()) {
        _settling = false;
        upload_failed(Upload::End::Cut, cut);
        return;
    }
    const QString flushed = _file.finish();
    if (!flushed.isEmpty()) {
        _settling = false;
        // A full disk is told apart through disk_full, so the reply is 452 rather than 451.
        upload_failed(_file.disk_full() ? Upload::End::DiskFull : Upload::End::WriteFailed, flushed);
        return;
    }
    // A whole JPEG or PNG shows its own end; another file (RAW) has only the
    // camera's connections to go by.
    const qint64 left = END_SETTLE_MS - _data_ended.elapsed();
    if (content != PhotoContent::Complete && left > 0)
        _settle.start(int(left));
    else
        place_upload();
}

void Session::place_upload()
{
    // _settling ends here whatever the outcome, so an ABOR that comes afterwards no longer finds
    // the transfer open.
    _settling = false;
    if (!control_confirms_end()) {
        upload_failed(Upload::End::Cut, QStringLiteral("the camera went away or aborted"));
        return;
    }
    const QString name = name_of(_upload_clean);
    const qint64 size = _file.size();
    // The size is read before place. already_there is passed to file_received negated, and the
    // reply names the kept file when it differs from the asked name.
    const IncomingFile::Placed placed = _file.place(on_disk(_server.root(), parent_of(_upload_clean)), name);
    if (!placed.ok) {
        _file.discard();
        reply(451, QStringLiteral("Cannot keep the file; try again later"));
        ReceiverNote note;
        note.level = ReceiverNote::Level::Error;
        note.event = QStringLiteral("camera_write_failed");
        note.fields = {{QStringLiteral("address"), address()},
                       {QStringLiteral("file"), name},
                       {QStringLiteral("error"), placed.error}};
        note.problem_key = QStringLiteral("camera_write_failed");
        note.problem_values = QStringList{name, placed.error};
        _server.note(note);
        after_transfer();
        return;
    }
    // file_for uses this so that later SIZE and MDTM find the kept file, even when it was kept
    // under another name.
    _stored.insert(_upload_clean, placed.path);
    _server.file_received(this, placed.path, size, !placed.already_there);
    const QString kept_as = QFileInfo(placed.path).fileName();
    reply(226, kept_as == name ? QStringLiteral("Received") : QStringLiteral("Received; kept as ") + kept_as);
    after_transfer();
}

void Session::keep_cut_part()
{
    // A part is kept only when one exists; keep returns the path that the name is mapped to.
    if (!_file.part_path().isEmpty())
        _cut_parts.insert(_upload_clean, _file.keep());
}

void Session::remove_cut_parts()
{
    for (const QString& part : qAsConst(_cut_parts))
        QFile::remove(part);
    _cut_parts.clear();
}

void Session::on_abor()
{
    // ABOR during a transfer or its settling keeps the part for a later REST or APPE. Upload::stop
    // does not emit ended, so upload_ended does not run as well.
    if (_upload_running || _settling) {
        if (_upload_running) {
            _upload_running = false;
            _upload->stop();
            _upload->deleteLater();
            _upload = nullptr;
        }
        _settling = false;
        _settle.stop();
        keep_cut_part();
        ReceiverNote note;
        note.event = QStringLiteral("camera_transfer_cut");
        note.fields = {{QStringLiteral("address"), address()},
                       {QStringLiteral("file"), name_of(_upload_clean)},
                       {QStringLiteral("error"), QStringLiteral("ABOR")}};
        _server.note(note);
    }
    const bool was_running = _listing_running;
    _listing_running = false;
    const bool had_data = _data;
    drop_data();
    // 426 is sent only when something was running or a data connection was open. 226 always
    // follows, so a bare ABOR gets only 226.
    if (had_data || was_running)
        reply(426, QStringLiteral("Transfer aborted"));
    reply(226, QStringLiteral("ABOR done"));
    after_transfer();
}

} // namespace kestrova::camera
