#include "camera/camera_password.h"

#include "store/settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kestrova {

namespace {

// The credential store keeps one secret per session and name; this name is
// the receiver's own, never a photographer's FTP user.
const char STORE_ACCOUNT[] = "kestrova-camera-receiver";

const char ALPHABET[] = "abcdefghijkmnpqrstuvwxyz23456789";
constexpr int ALPHABET_SIZE = sizeof ALPHABET - 1; // 32: every random byte maps without bias
constexpr int LENGTH = 12;

QByteArray sha256(const QByteArray& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &size, EVP_sha256(), nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(digest), int(size));
}

} // namespace

QString make_camera_password()
{
    static_assert(256 % ALPHABET_SIZE == 0, "every byte must map to a letter without bias");
    unsigned char random[LENGTH];
    if (RAND_bytes(random, LENGTH) != 1)
        return QString();
    QString password;
    for (unsigned char byte : random)
        password += QLatin1Char(ALPHABET[byte % ALPHABET_SIZE]);
    OPENSSL_cleanse(random, sizeof random);
    return password;
}

QString camera_password(const QString& session_id)
{
    const QString account = QLatin1String(STORE_ACCOUNT);
    const QString stored = load_password(session_id, account);
    if (!stored.isEmpty())
        return stored;
    const QString made = make_camera_password();
    if (made.isEmpty())
        return QString();
    save_password(session_id, account, made);
    return made;
}

bool same_secret(const QString& given, const QString& expected)
{
    // Digests have one length whatever the texts are, so the comparison's time
    // tells nothing of either.
    const QByteArray a = sha256(given.toUtf8());
    const QByteArray b = sha256(expected.toUtf8());
    return !a.isEmpty() && a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace kestrova
