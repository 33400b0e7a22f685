#pragma once

#include "base/config.h"

#include <QString>
#include <QStringList>

namespace kestrova {

// Name of the credential-store service and of the data directory.
inline const char SERVICE_NAME[] = "LumivueUploader";

// The data directory, "LumivueUploader" in the user's home directory. Worked out
// from $HOME at every call, so tests can point it at a temporary folder.
QString APP_BASE();

// The 20 stored defaults, in order (see config_keys.h).
const Config& DEFAULT_CONFIG();

// The directory functions make what they name (with missing parents) and throw
// std::runtime_error when that fails. A session id is one directory name: an
// empty id, "." or "..", or one holding a path separator is refused with
// std::runtime_error, so a session can never reach outside "sessions".
bool is_valid_session_id(const QString& session_id);
QString sessions_dir();
QString session_dir(const QString& session_id);
QString config_path(const QString& session_id);
QStringList list_sessions(); // most recently saved first

// The defaults with the stored members laid over them; a missing, unreadable
// or malformed file gives the defaults, silently.
Config load_config(const QString& session_id);
// Writes every member except "ftp_password" into the session named by the map's
// "session_id". Throws std::runtime_error when the file cannot be written (the
// old file then stays as it was) or the map cannot be written as JSON.
void save_config(const Config& cfg);

QString last_session_path();
QString load_last_session();
void save_last_session(const QString& session_id); // throws std::runtime_error on write failure

Config load_app_config();
void save_app_config(const Config& data); // throws std::runtime_error on write failure

// Desktop credential store (service SERVICE_NAME, account "{session_id}:{username}")
// with an encrypted-file fallback (".key" and ".enc_{username}" in the session
// directory, both 0600). Never throw; safe on any thread, with or without an
// event loop. A store that does not answer is waited for at most a few seconds
// (see uploader/store/keyring.h) before the files serve instead. A user name that is
// "." or "..", or holds a path separator, is never part of a file name: the
// files store nothing for it and give the empty text.
void save_password(const QString& session_id, const QString& username, const QString& password);
QString load_password(const QString& session_id, const QString& username);
// Removes the password from the store and from the files alike, wherever it was
// kept; the next load gives the empty text.
void forget_password(const QString& session_id, const QString& username);

} // namespace kestrova
