#pragma once

#include "camera/private/data_stream.h"
#include "camera/private/incoming_file.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace kestrova::camera {

// Reads one file from its data connection into the part file, until the
// camera closes the connection, or something cuts the transfer short.
class Upload : public QObject
{
    Q_OBJECT

public:
    enum class End {
        Closed,      // the camera closed the connection: all it sent is in the part
        Cut,         // the connection broke, or the transfer was stopped
        Idle,        // no byte for too long
        DiskFull,    // a write met a full disk
        WriteFailed, // another write failure
        TooBig,      // beyond the size limit
    };

    Upload(IncomingFile& file, qint64 max_bytes, int idle_ms, QObject* parent);

    // Reads whatever `stream` has and will have. The stream stays its channel's.
    void start(DataStream* stream);
    // Stops reading and closes the connection; ended() is not emitted.
    void stop();
    bool running() const { return _stream != nullptr; }

signals:
    void ended(kestrova::camera::Upload::End end, const QString& why);

private:
    void read_all();
    void end(End end, const QString& why);

    IncomingFile& _file;
    qint64 _max_bytes;
    QPointer<DataStream> _stream;
    QTimer _idle;
};

} // namespace kestrova::camera
