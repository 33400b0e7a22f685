#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace kestrova {

// A field value of an event: text or an integer.
class LogValue
{
public:
    LogValue(const QString& text)
        : _is_text(true)
        , _text(text)
    {}
    LogValue(QLatin1String text)
        : LogValue(QString(text))
    {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LogValue(T number)
        : _number(static_cast<std::int64_t>(number))
    {}

    bool is_text() const { return _is_text; }
    const QString& text() const { return _text; }
    std::int64_t number() const { return _number; }

private:
    bool _is_text = false;
    QString _text;
    std::int64_t _number = 0;
};

// One named field; an event's fields keep the order in which the caller gives them.
struct LogField
{
    LogField(const QString& name, const LogValue& value)
        : name(name)
        , value(value)
    {}
    LogField(QLatin1String name, const LogValue& value)
        : name(name)
        , value(value)
    {}

    QString name;
    LogValue value;
};

using LogFields = std::vector<LogField>;

// The activity log of one session: every event gives a readable line and a
// JSON line in "logs/{session_id}.log" under the data directory, and the
// readable line also goes to an in-memory ring of the latest lines.
//
// A file that has reached `rotate_bytes` is moved aside before the next event
// ("{session_id}.log.1", the one before to ".2" and so on; `kept_files` are
// kept), so a day's log never fills the disk.
//
// When the directory or the file cannot be made, the logger says so once on
// standard error and keeps working with the ring only; a line that cannot be
// written is reported on standard error and the caller goes on.
//
// GUI thread only; takes no lock.
class AppLogger
{
public:
    static constexpr int MAX_BUFFER_LINES = 300;
    static constexpr qint64 ROTATE_BYTES = 10 * 1024 * 1024;
    static constexpr int KEPT_FILES = 3;

    explicit AppLogger(const QString& session_id);
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void info(const QString& event, const LogFields& fields = {});
    void warn(const QString& event, const LogFields& fields = {});
    void error(const QString& event, const LogFields& fields = {});
    void debug(const QString& event, const LogFields& fields = {});

    // The ring's lines, oldest first.
    QStringList get_lines() const;

    // Closes the file; events recorded afterwards reach the ring only.
    void close();

    void set_rotation(qint64 rotate_bytes, int kept_files);

    const QString session_id;

private:
    void _log(const char* level, const QString& event, const LogFields& fields);
    void _write_line(const QByteArray& line);
    void _rotate_if_full();
    bool _open_file();

    std::deque<QString> _buffer;
    QString _log_path;
    std::unique_ptr<QFile> _file_handler;
    qint64 _rotate_bytes = ROTATE_BYTES;
    int _kept_files = KEPT_FILES;
};

} // namespace kestrova
