#include "store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace kestrova::devservice {

namespace {

// Idle limits in seconds: an app session lapses after 30 minutes without a lookup, a web session
// after 24 hours.
constexpr std::int64_t APP_SESSION_IDLE_S = 30 * 60;
constexpr std::int64_t WEB_SESSION_IDLE_S = 24 * 60 * 60;
// The round count is not stored with each hash, so changing it makes every saved password fail to
// check.
constexpr int PBKDF2_ROUNDS = 10000;

// Wall-clock seconds since the epoch: last_seen is saved in state.json, so values must stay
// comparable across restarts, which a steady clock would not give.
std::int64_t now_s()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Two lowercase hex digits per byte, high nibble first: the byte 0xA7 becomes "a7", so the result
// is twice `size` long.
std::string to_hex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

// `bytes` random bytes give twice as many hex characters: 16 bytes make a 32-character id or salt.
// Failure throws instead of returning a weaker value.
std::string random_hex(size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("no random bytes available");
    return to_hex(buffer.data(), buffer.size());
}

// The salt is used as its hex text, not decoded; the 32-byte key comes back as 64 hex characters.
std::string password_hash(const std::string& password, const std::string& salt)
{
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          PBKDF2_ROUNDS, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("password hashing failed");
    return to_hex(out, sizeof out);
}

QString state_path(const QString& data_dir)
{
    return QDir(data_dir).filePath(QStringLiteral("state.json"));
}

// Keyed by session id, each entry holding the user name and last_seen; load_sessions reads back
// the same shape.
nlohmann::json sessions_to_json(const std::map<std::string, Store::SessionRecord>& sessions)
{
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, record] : sessions)
        out[id] = {{"username", record.username}, {"last_seen", record.last_seen}};
    return out;
}

// An entry without username or last_seen throws through at(); an id already in `out` is
// overwritten.
void load_sessions(const nlohmann::json& in, std::map<std::string, Store::SessionRecord>& out)
{
    for (const auto& [id, record] : in.items())
        out[id] =
            Store::SessionRecord{record.at("username").get<std::string>(), record.at("last_seen").get<std::int64_t>()};
}

} // namespace

Store::Store(const QString& data_dir)
    : _data_dir(data_dir)
{
    // mkpath also succeeds when the folder exists, so a restart on an existing data folder passes
    // here.
    if (!QDir().mkpath(QDir(data_dir).filePath(QStringLiteral("projects"))) || !QDir().mkpath(tmp_dir()))
        throw std::runtime_error("cannot create the data folder " + data_dir.toStdString());

    QFile file(state_path(data_dir));
    // Without a state file the store stays empty and marked new, and nothing is written until the
    // first save().
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    const QByteArray bytes = file.readAll();
    // Malformed JSON throws here, so a damaged state file stops the constructor instead of
    // starting over empty.
    const auto state = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    _is_new = false;
    _next_project_id = state.value("next_project_id", 1);
    // The "accounts" and "projects" arrays and the user name, salt and hash are required; every
    // other field falls back to the Account defaults.
    for (const auto& a : state.at("accounts")) {
        Account account;
        account.username = a.at("username");
        account.email = a.value("email", "");
        account.display_name = a.value("display_name", "");
        account.role = a.value("role", "user");
        account.plan_name = a.value("plan_name", "Free");
        account.subscription_end = a.value("subscription_end", "");
        account.level = a.value("level", 1);
        account.storage_limit_mb = a.value("storage_limit_mb", 1024);
        account.ai_used = a.value("ai_used", 0);
        account.ai_limit = a.value("ai_limit", 100);
        account.ai_unlimited = a.value("ai_unlimited", false);
        account.password_salt = a.at("password_salt");
        account.password_hash = a.at("password_hash");
        _accounts.push_back(account);
    }
    // id, slug, name and owner are required; at() throws when one is missing.
    for (const auto& p : state.at("projects")) {
        Project project;
        project.id = p.at("id");
        project.slug = p.at("slug");
        project.name = p.at("name");
        project.description = p.value("description", "");
        project.owner = p.at("owner");
        project.created_at = p.value("created_at", "");
        project.is_public = p.value("is_public", 0);
        project.line_require_project_scan = p.value("line_require_project_scan", false);
        _projects.push_back(project);
    }
    // A file without session maps loads with no sessions.
    load_sessions(state.value("app_sessions", nlohmann::json::object()), _app_sessions);
    load_sessions(state.value("web_sessions", nlohmann::json::object()), _web_sessions);
}

void Store::save() const
{
    nlohmann::json state;
    state["next_project_id"] = _next_project_id;
    state["accounts"] = nlohmann::json::array();
    for (const Account& a : _accounts) {
        state["accounts"].push_back({{"username", a.username},
                                     {"email", a.email},
                                     {"display_name", a.display_name},
                                     {"role", a.role},
                                     {"plan_name", a.plan_name},
                                     {"subscription_end", a.subscription_end},
                                     {"level", a.level},
                                     {"storage_limit_mb", a.storage_limit_mb},
                                     {"ai_used", a.ai_used},
                                     {"ai_limit", a.ai_limit},
                                     {"ai_unlimited", a.ai_unlimited},
                                     {"password_salt", a.password_salt},
                                     {"password_hash", a.password_hash}});
    }
    state["projects"] = nlohmann::json::array();
    for (const Project& p : _projects) {
        state["projects"].push_back({{"id", p.id},
                                     {"slug", p.slug},
                                     {"name", p.name},
                                     {"description", p.description},
                                     {"owner", p.owner},
                                     {"created_at", p.created_at},
                                     {"is_public", p.is_public},
                                     {"line_require_project_scan", p.line_require_project_scan}});
    }
    state["app_sessions"] = sessions_to_json(_app_sessions);
    state["web_sessions"] = sessions_to_json(_web_sessions);

    // QSaveFile writes to a temporary file and replaces state.json only on commit, so a failed
    // write leaves the previous state intact.
    QSaveFile file(state_path(_data_dir));
    // Indented by two; with `replace`, strings holding invalid UTF-8 are written with replacement
    // characters instead of dump() throwing.
    const std::string text = state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit())
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

void Store::add_account(Account account, const std::string& password)
{
    // Checked before hashing, so a duplicate name costs no PBKDF2 run.
    if (find_account(account.username))
        throw std::runtime_error("user " + account.username + " exists already");
    account.password_salt = random_hex(16);
    account.password_hash = password_hash(password, account.password_salt);
    _accounts.push_back(std::move(account));
    save();
}

const Account* Store::find_account(const std::string& username) const
{
    for (const Account& a : _accounts)
        if (a.username == username)
            return &a;
    return nullptr;
}

const Account* Store::check_password(const std::string& login, const std::string& password) const
{
    const QString wanted = QString::fromStdString(login);
    // An account is named by an exact user name or a case-insensitive e-mail match; an empty
    // e-mail never matches.
    for (const Account& a : _accounts) {
        const bool named =
            a.username == login ||
            (!a.email.empty() && QString::fromStdString(a.email).compare(wanted, Qt::CaseInsensitive) == 0);
        if (!named)
            continue;
        // Recomputed with that account's salt; CRYPTO_memcmp compares in constant time once the
        // lengths agree.
        const std::string hash = password_hash(password, a.password_salt);
        if (hash.size() == a.password_hash.size() &&
            CRYPTO_memcmp(hash.data(), a.password_hash.data(), hash.size()) == 0)
            return &a;
        // Only the first account named decides: if "x" is one account's user name and another's
        // e-mail, a wrong password for the first gives null.
        return nullptr;
    }
    return nullptr;
}

// A missing id and an expired id both give nullopt; the expired one is erased from memory but not
// saved here.
std::optional<std::string> Store::session_user(std::map<std::string, SessionRecord>& sessions, const std::string& id,
                                               std::int64_t idle_limit_s)
{
    const auto it = sessions.find(id);
    if (it == sessions.end())
        return std::nullopt;
    const std::int64_t now = now_s();
    // Lapses only when strictly more than the limit has passed: with a limit of 1800 and last_seen
    // 1000, now 2800 is still valid and 2801 expires.
    if (now - it->second.last_seen > idle_limit_s) {
        sessions.erase(it);
        return std::nullopt;
    }
    // The refresh is in memory only and lasts once something else calls save().
    it->second.last_seen = now;
    return it->second.username;
}

std::string Store::open_app_session(const std::string& username)
{
    const std::string id = random_hex(16);
    _app_sessions[id] = SessionRecord{username, now_s()};
    // Saved at once so the new session survives a restart.
    save();
    return id;
}

std::optional<std::string> Store::app_session_user(const std::string& id)
{
    return session_user(_app_sessions, id, APP_SESSION_IDLE_S);
}

bool Store::end_app_session(const std::string& id)
{
    // Saves only when something was removed, so an unknown id costs no write.
    const bool ended = _app_sessions.erase(id) > 0;
    if (ended)
        save();
    return ended;
}

std::string Store::open_web_session(const std::string& username)
{
    const std::string id = random_hex(16);
    _web_sessions[id] = SessionRecord{username, now_s()};
    save();
    return id;
}

std::optional<std::string> Store::web_session_user(const std::string& id)
{
    return session_user(_web_sessions, id, WEB_SESSION_IDLE_S);
}

const Project& Store::add_project(const std::string& owner, const std::string& name, const std::string& slug,
                                  const std::string& description, int is_public, bool line_scan)
{
    std::string chosen = slug;
    // A name such as "Site A" gives "site-a", then "site-a-2", "site-a-3" while earlier ones are
    // taken.
    if (chosen.empty()) {
        const std::string base = slug_from_name(name);
        chosen = base;
        for (int n = 2; find_project(chosen); ++n)
            chosen = base + "-" + std::to_string(n);
    } else if (find_project(chosen)) {
        // An explicit slug in use throws before anything changes.
        throw std::runtime_error("slug " + slug + " is taken");
    }
    Project project;
    // Ids come from a counter saved with the state, so they keep rising across restarts.
    project.id = _next_project_id++;
    project.slug = chosen;
    project.name = name;
    project.description = description;
    project.owner = owner;
    project.created_at = now_iso();
    project.is_public = is_public;
    project.line_require_project_scan = line_scan;
    _projects.push_back(project);
    if (!QDir().mkpath(project_dir(project)))
        throw std::runtime_error("cannot create the folder of project " + chosen);
    save();
    // The reference points into _projects; a later push_back may move the vector's storage and
    // leave it dangling.
    return _projects.back();
}

const Project* Store::find_project(const std::string& slug) const
{
    for (const Project& p : _projects)
        if (p.slug == slug)
            return &p;
    return nullptr;
}

std::vector<Project> Store::projects_of(const std::string& owner) const
{
    std::vector<Project> out;
    // Copies, in the order the projects were added.
    std::copy_if(_projects.begin(), _projects.end(), std::back_inserter(out),
                 [&](const Project& p) { return p.owner == owner; });
    return out;
}

QString Store::project_dir(const Project& project) const
{
    // Folders are named by id: a slug comes from outside and never becomes a path.
    return QDir(_data_dir).filePath(QStringLiteral("projects/") + QString::number(project.id));
}

std::vector<Photo> Store::photos(const Project& project) const
{
    // File names are bytes as the client sent them; std::filesystem keeps them so.
    std::vector<Photo> out;
    std::error_code ec;
    // With the error-code overload a missing or unreadable folder gives an empty list instead of
    // throwing.
    for (const auto& entry :
         std::filesystem::directory_iterator(QFile::encodeName(project_dir(project)).toStdString(), ec)) {
        // Subfolders and other entries that are not regular files are skipped.
        if (!entry.is_regular_file(ec))
            continue;
        // The file's modification time stands as the upload time, shown in UTC.
        const QDateTime modified = QFileInfo(QFile::decodeName(entry.path().c_str())).lastModified();
        out.push_back(Photo{entry.path().filename().string(), static_cast<std::uint64_t>(entry.file_size(ec)),
                            modified.toUTC().toString(Qt::ISODate).toStdString()});
    }
    // Sorted by the raw bytes of the name, because directory order is unspecified.
    std::sort(out.begin(), out.end(), [](const Photo& a, const Photo& b) { return a.filename < b.filename; });
    return out;
}

QString Store::tmp_dir() const
{
    return QDir(_data_dir).filePath(QStringLiteral("tmp"));
}

std::string Store::slug_from_name(const std::string& name)
{
    // Letters (Thai included), digits and combining marks stay; every other run
    // of characters becomes one "-".
    QString slug;
    // A dash waits until the next kept character and only once the slug is not empty, so leading
    // and trailing separators vanish: "  Site #3! " becomes "site-3".
    bool pending_dash = false;
    for (const uint c : QString::fromStdString(name).toUcs4()) {
        const auto category = QChar::category(c);
        const bool keep = QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing ||
                          category == QChar::Mark_SpacingCombining;
        if (!keep) {
            pending_dash = !slug.isEmpty();
            continue;
        }
        if (pending_dash)
            slug += QLatin1Char('-');
        pending_dash = false;
        // Lowered per code point, so letters outside the Basic Multilingual Plane are handled too.
        slug += QString::fromUcs4(&c, 1).toLower();
    }
    // A name with nothing kept, such as "!!!", gives "project".
    return slug.isEmpty() ? std::string("project") : slug.toStdString();
}

std::string Store::now_iso()
{
    // UTC in ISO 8601 form, to the second, ending in "Z".
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

} // namespace kestrova::devservice
