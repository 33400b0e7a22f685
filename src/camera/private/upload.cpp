/*
 * Copies one data stream into an IncomingFile chunk by chunk, holding it to a byte limit and an
 * idle timeout. start connects the stream's readable and ended signals to read_all. Every way of
 * finishing goes through end, which calls stop before emitting ended, so the stream is
 * disconnected and aborted first. Later signals then find _stream null and do nothing.
 */
#include "camera/private/upload.h"

#include "camera/private/data_stream.h"

namespace kestrova::camera {

Upload::Upload(IncomingFile& file, qint64 max_bytes, int idle_ms, QObject* parent)
    : QObject(parent)
    , _file(file)
    , _max_bytes(max_bytes)
{
    _idle.setSingleShot(true);
    _idle.setInterval(idle_ms);
    connect(&_idle, &QTimer::timeout, this, [this] { end(End::Idle, QStringLiteral("no data")); });
}

void Upload::start(DataStream* stream)
{
    _stream = stream;
    connect(stream, &DataStream::readable, this, &Upload::read_all);
    connect(stream, &DataStream::ended, this, [this](bool clean, const QString& why) {
        // The last bytes are read before the end is judged. If reading already ended the upload,
        // _stream is null and no second end follows.
        read_all();
        if (_stream)
            end(clean ? End::Closed : End::Cut, why);
    });
    _idle.start();
    read_all();
    // A camera may close before the transfer is under way.
    if (_stream && stream->has_ended())
        end(stream->ended_clean() ? End::Closed : End::Cut, QStringLiteral("closed early"));
}

void Upload::read_all()
{
    if (!_stream)
        return;
    // Each burst of data restarts the timer, so only idle_ms of silence in a row ends with Idle.
    _idle.start();
    for (;;) {
        const QByteArray chunk = _stream->take();
        if (chunk.isEmpty())
            return;
        // The limit is checked before writing. With a limit of 100 and 90 bytes written, a 20-byte
        // chunk ends as TooBig and none of it is written.
        if (_file.size() + chunk.size() > _max_bytes) {
            end(End::TooBig, QStringLiteral("file too big"));
            return;
        }
        switch (_file.write(chunk.constData(), chunk.size())) {
        case IncomingFile::Written::Ok:
            break;
        case IncomingFile::Written::DiskFull:
            end(End::DiskFull, _file.error());
            return;
        case IncomingFile::Written::Failed:
            end(End::WriteFailed, _file.error());
            return;
        }
    }
}

void Upload::stop()
{
    _idle.stop();
    if (!_stream)
        return;
    DataStream* stream = _stream;
    _stream = nullptr;
    // Disconnecting before abort keeps any ended signal that abort causes from reaching this
    // Upload.
    disconnect(stream, nullptr, this, nullptr);
    stream->abort();
}

void Upload::end(End end, const QString& why)
{
    stop();
    emit ended(end, why);
}

} // namespace kestrova::camera
