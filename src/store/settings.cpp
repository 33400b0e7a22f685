/*
 * Keeps the program's files under one data directory below the user's home: a JSON configuration
 * per session in sessions/<id>/config.json, a text marker naming the last session, and one JSON
 * file of program-wide settings. Paths are worked out afresh on each call, and the directory
 * helpers create what they name, so asking for a path can create folders or throw
 * std::runtime_error. Loads never fail on a bad file: the readers turn a missing, unreadable,
 * non-UTF-8 or malformed file into an empty optional, and callers fall back to defaults. Saves
 * check their input first, then write the whole file through write_file_atomically.
 */
#include "store/settings.h"

#include "base/json_text.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "store/config_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

QString home_dir()
{
    // An unset HOME and one set to the empty text both fall through to the account lookup below.
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // Same fallback as the shell: the account's own record.
    const QString account_home = account_home_folder();
    // When the account record gives nothing either, the filesystem root is used, so the result is
    // never empty.
    return account_home.isEmpty() ? QDir::rootPath() : account_home;
}

QString make_dir(const QString& path)
{
    // QDir::mkpath creates missing parents and also succeeds when the directory already exists, so
    // only a real creation failure throws.
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create directory " + QDir::toNativeSeparators(path).toStdString());
    return path;
}

std::optional<QByteArray> read_bytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives nullopt; an empty file gives an empty array, not nullopt.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read error after a successful open also counts as unreadable, so a partly read file never
    // reaches the parsers.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<Config> read_json_object(const QString& path)
{
    const std::optional<QByteArray> bytes = read_bytes(path);
    if (!bytes)
        return std::nullopt;
    Config data;
    try {
        // Only JsonParseError is caught here; any other exception from parse_json passes to the
        // caller.
        data = parse_json(std::string_view(bytes->constData(), std::size_t(bytes->size())));
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
    // Valid JSON that is not an object, such as [1,2] or 5, is refused too, so callers can merge
    // the result member by member.
    if (!data.is_object())
        return std::nullopt;
    return data;
}

// Strict UTF-8: a file that does not decode counts as unreadable.
std::optional<QString> read_text(const QString& path)
{
    const std::optional<QByteArray> bytes = read_bytes(path);
    if (!bytes)
        return std::nullopt;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes->constData(), bytes->size(), &state);
    // invalidChars counts bad byte sequences and remainingChars a multi-byte sequence cut off at
    // the end, so a file whose last character lost its final byte is refused as well.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

// White space as the reference tooling strips it: Unicode spaces plus the
// four ASCII information separators.
bool is_strip_space(QChar c)
{
    return c.isSpace() || (c.unicode() >= 0x1C && c.unicode() <= 0x1F);
}

QString strip(const QString& s)
{
    int begin = 0;
    int end = s.size();
    // The second loop stops at begin, so a text made only of strip-space characters gives the
    // empty text.
    while (begin < end && is_strip_space(s.at(begin)))
        ++begin;
    while (end > begin && is_strip_space(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

qint64 mtime_ns(const QString& path)
{
    const auto stamp = stat_path(path);
    // A path that cannot be read, such as a session folder without config.json, counts as time 0
    // and so sorts as the oldest.
    return stamp ? stamp->mtime_ns : 0;
}

QString _app_config_path()
{
    return APP_BASE() + QStringLiteral("/app_config.json");
}

// Copying a value recurses once per level: one built too deep is refused first.
void require_nesting_within_limit(const Config& value)
{
    if (!nests_within_limit(value))
        throw std::runtime_error("JSON nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep");
}

void merge_into(Config& target, const Config& source)
{
    // A shallow overlay: each top-level member of source replaces the same-named member of target
    // whole. With target {"a":{"x":1},"b":2} and source {"a":{"y":2}} the result is
    // {"a":{"y":2},"b":2}; nested objects are not merged.
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        target[it.key()] = it.value();
}

} // namespace

// A session id names one directory below "sessions"; anything that would
// lead elsewhere (a separator, "..", nothing at all) is refused.
bool is_valid_session_id(const QString& session_id)
{
    return !session_id.isEmpty() && session_id != QLatin1String(".") && session_id != QLatin1String("..") &&
           !session_id.contains(QLatin1Char('/')) && !session_id.contains(QLatin1Char('\\')) &&
           !session_id.contains(QChar(0));
}

QString APP_BASE()
{
    return home_dir() + QLatin1Char('/') + QLatin1String(SERVICE_NAME);
}

const Config& DEFAULT_CONFIG()
{
    static const Config defaults = [] {
        Config c = Config::object();
        for (const ConfigKeyInfo& key : config_keys()) {
            // Keys whose stored default is null are left out, so they are absent from the defaults
            // rather than present as null.
            if (!key.stored_default.is_null())
                c[key.name] = key.stored_default;
        }
        return c;
    }();
    return defaults;
}

QString sessions_dir()
{
    // Each call creates the sessions directory if missing, so readers such as list_sessions and
    // load_config create it too.
    return make_dir(APP_BASE() + QStringLiteral("/sessions"));
}

QString session_dir(const QString& session_id)
{
    if (!is_valid_session_id(session_id))
        throw std::runtime_error("invalid session id");
    // The id is checked before any directory is made, so a refused id creates nothing.
    return make_dir(sessions_dir() + QLatin1Char('/') + session_id);
}

QString config_path(const QString& session_id)
{
    // Creates the session folder as a side effect, so asking for the path of a new session makes
    // its folder.
    return session_dir(session_id) + QStringLiteral("/config.json");
}

QStringList list_sessions()
{
    const QString base = sessions_dir();
    QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    std::vector<std::pair<qint64, QString>> dated;
    dated.reserve(std::size_t(names.size()));
    for (const QString& name : qAsConst(names))
        dated.emplace_back(mtime_ns(base + QLatin1Char('/') + name + QStringLiteral("/config.json")), name);
    // Newest config.json first; stable_sort keeps entryList's name order among equal times. With a
    // at time 5, b without a config (0) and c at time 9, the result is c, a, b.
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList result;
    for (const auto& entry : dated)
        result << entry.second;
    return result;
}

Config load_config(const QString& session_id)
{
    // Defaults first, stored members laid over them afterwards, so a key missing from the file
    // keeps its default.
    Config cfg = DEFAULT_CONFIG();
    cfg["session_id"] = session_id.toStdString();
    // Throws std::runtime_error for an invalid id and creates the session folder for a valid one,
    // even when nothing is stored yet.
    const QString path = config_path(session_id);
    if (QFileInfo::exists(path)) {
        if (const auto stored = read_json_object(path))
            merge_into(cfg, *stored);
    }
    return cfg;
}

void save_config(const Config& cfg)
{
    if (!cfg.is_object())
        throw std::runtime_error("a session configuration must be a JSON object");
    // A map without "session_id" is saved into the session named "default".
    QString session_id = QStringLiteral("default");
    if (const auto it = cfg.find("session_id"); it != cfg.end()) {
        if (!it->is_string())
            throw std::runtime_error("the session id of a configuration must be text");
        session_id = QString::fromStdString(it->get<std::string>());
    }

    // Checked before the copy below, since copying a too deeply nested value would recurse once
    // per level.
    require_nesting_within_limit(cfg);
    Config data = cfg;
    // Erased from the copy only; the caller's map keeps its password.
    data.erase("ftp_password");
    write_file_atomically(config_path(session_id), QByteArray::fromStdString(json_text(data, 2)));
}

QString last_session_path()
{
    return APP_BASE() + QStringLiteral("/.last_session");
}

QString load_last_session()
{
    const QString path = last_session_path();
    // A marker file that decodes as UTF-8 decides the answer, with surrounding white space
    // removed; one that does not is treated as missing.
    if (QFileInfo::exists(path)) {
        if (const auto text = read_text(path))
            return strip(*text);
    }
    const QStringList sessions = list_sessions();
    // Without a usable marker the most recently saved session is used, and with no sessions at all
    // the name "default".
    return sessions.isEmpty() ? QStringLiteral("default") : sessions.first();
}

void save_last_session(const QString& session_id)
{
    // The data directory is made first so the marker has a folder to be written into on a first
    // run.
    make_dir(APP_BASE());
    write_file_atomically(last_session_path(), session_id.toUtf8());
}

Config load_app_config()
{
    const QString path = _app_config_path();
    if (QFileInfo::exists(path)) {
        if (auto stored = read_json_object(path))
            return std::move(*stored);
    }
    // Missing, unreadable or malformed files all give an empty object.
    return Config::object();
}

void save_app_config(const Config& data)
{
    if (!data.is_object())
        throw std::runtime_error("app_config.json holds a JSON object");
    require_nesting_within_limit(data);
    make_dir(APP_BASE());
    // Read-modify-write: stored members that data does not name survive. With a stored
    // {"lang":"th","x":1} and data {"lang":"en"}, the file becomes {"lang":"en","x":1}. A
    // malformed stored file loads as an empty object and is replaced by data alone.
    Config merged = load_app_config();
    merge_into(merged, data);
    write_file_atomically(_app_config_path(), QByteArray::fromStdString(json_text(merged, 2)));
}

} // namespace kestrova
