// The password half of the settings module: the desktop credential store
// first, the encrypted files of the session directory when it cannot serve.

#include "platform/atomic_file.h"
#include "store/fernet.h"
#include "store/keyring.h"
#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <exception>
#include <optional>
#include <stdexcept>

namespace kestrova {

namespace {

QString account_name(const QString& session_id, const QString& username)
{
    return session_id + QLatin1Char(':') + username;
}

// The user name becomes part of a file name; one that could point anywhere
// else than its own file in the session directory is not stored at all.
bool usable_in_file_name(const QString& username)
{
    return username != QLatin1String(".") && username != QLatin1String("..") && !username.contains(QLatin1Char('/')) &&
           !username.contains(QLatin1Char('\\')) && !username.contains(QChar(0));
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read " + path.toStdString());
    return bytes;
}

QString _key_file_path(const QString& session_id)
{
    return session_dir(session_id) + QStringLiteral("/.key");
}

QString encrypted_file_path(const QString& session_id, const QString& username)
{
    return session_dir(session_id) + QStringLiteral("/.enc_") + username;
}

// An existing key file is taken as it is; otherwise a new key is made. When
// two callers make one at the same moment, the first file wins for both.
QByteArray _get_or_create_key(const QString& session_id)
{
    const QString path = _key_file_path(session_id);
    if (QFileInfo::exists(path))
        return read_file(path);
    const QByteArray key = fernet::generate_key();
    if (create_private_file(path, key))
        return key;
    return read_file(path);
}

void _save_password_encrypted(const QString& session_id, const QString& username, const QString& password)
{
    if (!usable_in_file_name(username))
        return;
    try {
        const QByteArray key = _get_or_create_key(session_id);
        if (!fernet::is_valid_key(key))
            throw std::runtime_error(QDir::toNativeSeparators(_key_file_path(session_id)).toStdString() +
                                     " does not hold a usable key");
        const QByteArray token = fernet::encrypt(key, password.toUtf8());
        write_private_file_atomically(encrypted_file_path(session_id, username), token);
    } catch (const std::exception& e) {
        // Nothing is stored and the next load gives the empty text; the caller
        // is never troubled, but the reason must not vanish.
        qWarning("The password of \"%s\" was not stored: %s", qUtf8Printable(username), e.what());
    }
}

QString _load_password_encrypted(const QString& session_id, const QString& username)
{
    if (!usable_in_file_name(username))
        return QString();
    try {
        const QByteArray key = _get_or_create_key(session_id);
        const QString path = encrypted_file_path(session_id, username);
        if (!QFileInfo::exists(path))
            return QString();
        const std::optional<QByteArray> plain = fernet::decrypt(key, read_file(path));
        if (!plain)
            return QString();
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(plain->constData(), plain->size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0)
            return QString();
        return text;
    } catch (const std::exception&) {
        return QString();
    }
}

} // namespace

void save_password(const QString& session_id, const QString& username, const QString& password)
{
    if (keyring::write_secret(QLatin1String(SERVICE_NAME), account_name(session_id, username), password) ==
        keyring::Status::Ok)
        return;
    _save_password_encrypted(session_id, username, password);
}

void forget_password(const QString& session_id, const QString& username)
{
    // Both places: the store may not have answered when the password was saved,
    // and may not answer now.
    keyring::delete_secret(QLatin1String(SERVICE_NAME), account_name(session_id, username));
    if (!usable_in_file_name(username))
        return;
    try {
        const QString path = encrypted_file_path(session_id, username);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw std::runtime_error("cannot remove " + QDir::toNativeSeparators(path).toStdString());
    } catch (const std::exception& e) {
        qWarning("The password of \"%s\" could not be forgotten: %s", qUtf8Printable(username), e.what());
    }
}

QString load_password(const QString& session_id, const QString& username)
{
    const keyring::ReadResult stored =
        keyring::read_secret(QLatin1String(SERVICE_NAME), account_name(session_id, username));
    if (stored.status == keyring::Status::Ok && !stored.secret.isEmpty())
        return stored.secret;
    return _load_password_encrypted(session_id, username);
}

} // namespace kestrova
