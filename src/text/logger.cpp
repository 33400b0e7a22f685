/*
 * Writes each event twice to a per-session file: once as a readable line stamped with local time,
 * once as a JSON object. It also keeps the readable lines in a bounded in-memory queue. The file
 * is opened only when the session id passes validation and the directory can be made; otherwise
 * the handle stays empty and every write and rotation is skipped. The size check runs once per
 * event, before both lines are written, so an event's two lines always land in the same file.
 */
#include "text/logger.h"

#include "base/json_text.h"
#include "store/settings.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrova {

namespace {

void report(const QString& message)
{
    // Flushed at once, since the log file itself may be what failed.
    std::fprintf(stderr, "AppLogger: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString value_text(const LogValue& v)
{
    return v.is_text() ? v.text() : QString::number(v.number());
}

} // namespace

AppLogger::AppLogger(const QString& session_id)
    : session_id(session_id)
{
    const QString dir = APP_BASE() + QStringLiteral("/logs");
    _log_path = dir + QLatin1Char('/') + session_id + QStringLiteral(".log");

    if (!is_valid_session_id(session_id)) {
        report(QStringLiteral("invalid session id; events are kept in memory only"));
        return;
    }
    if (!QDir().mkpath(dir)) {
        report(QStringLiteral("cannot create %1; events are kept in memory only").arg(QDir::toNativeSeparators(dir)));
        return;
    }
    _open_file();
}

AppLogger::~AppLogger() = default;

bool AppLogger::_open_file()
{
    // Append: every line lands at the end, whoever else writes the file.
    // Unbuffered: every line goes to the file as soon as it is written.
    auto file = std::make_unique<QFile>(_log_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        report(QStringLiteral("cannot open %1: %2; events are kept in memory only")
                   .arg(QDir::toNativeSeparators(_log_path), file->errorString()));
        return false;
    }
    _file_handler = std::move(file);
    return true;
}

void AppLogger::set_rotation(qint64 rotate_bytes, int kept_files)
{
    // Takes effect at the next event; a rotate_bytes of 0 or less rotates before every event,
    // since any size is at least it.
    _rotate_bytes = rotate_bytes;
    _kept_files = kept_files;
}

void AppLogger::_rotate_if_full()
{
    // Example with 10 MiB and 3 kept files: once the open file reaches 10485760 bytes, .3 is
    // deleted, .2 becomes .3, .1 becomes .2 and the log becomes .1.
    if (!_file_handler || _file_handler->size() < _rotate_bytes)
        return;
    // Closed first, so the file is not held open while it is renamed or removed.
    _file_handler.reset();
    const auto aside = [this](int n) -> QString { return _log_path + QLatin1Char('.') + QString::number(n); };
    QFile::remove(aside(_kept_files));
    for (int n = _kept_files - 1; n >= 1; --n)
        QFile::rename(aside(n), aside(n + 1));
    // With kept_files 0 nothing is kept aside and the full file is deleted.
    if (_kept_files > 0)
        QFile::rename(_log_path, aside(1));
    else
        QFile::remove(_log_path);
    // Reopens an empty file at the same path; if that fails, later events reach the ring only.
    _open_file();
}

void AppLogger::info(const QString& event, const LogFields& fields)
{
    _log("INFO", event, fields);
}

void AppLogger::warn(const QString& event, const LogFields& fields)
{
    _log("WARN", event, fields);
}

void AppLogger::error(const QString& event, const LogFields& fields)
{
    _log("ERROR", event, fields);
}

void AppLogger::debug(const QString& event, const LogFields& fields)
{
    _log("DEBUG", event, fields);
}

QStringList AppLogger::get_lines() const
{
    QStringList lines;
    lines.reserve(int(_buffer.size()));
    for (const QString& line : _buffer)
        lines << line;
    return lines;
}

void AppLogger::close()
{
    _file_handler.reset();
}

void AppLogger::_log(const char* level, const QString& event, const LogFields& fields)
{
    // One reading of the clock serves both lines, so their times agree.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Floors toward the earlier second: integer division truncates toward zero, so for ns of
    // -1.5e9 the quotient -1 becomes -2.
    const std::time_t seconds = std::time_t(ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0));
    std::tm local{};
    ::localtime_r(&seconds, &local);

    QString human = QString::asprintf("[%02d:%02d:%02d] [%s] ", local.tm_hour, local.tm_min, local.tm_sec, level);
    human += event;
    for (const LogField& f : fields)
        human += QStringLiteral("  ") + f.name + QLatin1Char('=') + value_text(f.value);

    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    // Epoch seconds as a double; nanosecond detail does not survive the conversion.
    record["ts"] = double(ns) / 1e9;
    record["session"] = session_id.toStdString();
    record["level"] = level;
    record["event"] = event.toStdString();
    // Fields follow the fixed keys; a field named ts, session, level or event replaces that value
    // in place, and a repeated name keeps its last value.
    for (const LogField& f : fields) {
        if (f.value.is_text())
            record[f.name.toStdString()] = f.value.text().toStdString();
        else
            record[f.name.toStdString()] = f.value.number();
    }

    _rotate_if_full();
    _write_line(human.toUtf8() + '\n');
    _write_line(QByteArray::fromStdString(json_text(record)) + '\n');

    // Drops the oldest line once MAX_BUFFER_LINES are held; the ring fills whether or not a file
    // is open.
    if (_buffer.size() >= std::size_t(MAX_BUFFER_LINES))
        _buffer.pop_front();
    _buffer.push_back(human);
}

void AppLogger::_write_line(const QByteArray& line)
{
    if (!_file_handler)
        return;
    qint64 done = 0;
    // A write may take fewer bytes than asked, so the loop resumes where it stopped; a count of
    // zero or less is reported once and the rest of the line is dropped.
    while (done < line.size()) {
        const qint64 n = _file_handler->write(line.constData() + done, line.size() - done);
        if (n <= 0) {
            report(QStringLiteral("cannot write to %1: %2")
                       .arg(QDir::toNativeSeparators(_log_path), _file_handler->errorString()));
            return;
        }
        done += n;
    }
}

} // namespace kestrova
