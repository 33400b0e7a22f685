/*
 * Keeps the receiver's self-signed FTPS certificate and key as two PEM files in a folder, and
 * makes a fresh pair with OpenSSL when the files are absent, do not belong together or the
 * certificate has expired. camera_certificate reads both files. matching_der accepts them only
 * when the key is the certificate's and its end date is still ahead. Otherwise make_certificate
 * builds and signs a new pair in memory, the key is written before the certificate, and the new
 * pair goes through matching_der again. On both return paths the fingerprint is taken from that
 * DER form.
 */
#include "camera/camera_certificate.h"

#include "platform/atomic_file.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrova {

namespace {

const char CERTIFICATE_FILE[] = "/camera-ftps.crt";
const char KEY_FILE[] = "/camera-ftps.key";
// Ten years of 365 days in seconds, 315,360,000. Leap days are not counted.
constexpr long VALID_SECONDS = 10L * 365 * 24 * 3600;

// Lets each unique_ptr alias below release its OpenSSL object with the matching free function, so
// a throw from fail() partway through still frees what was already made.
template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Takes the oldest entry on OpenSSL's error queue as the exception's reason, then empties the
// queue so a later failure does not report this one again.
[[noreturn]] void fail(const char* what)
{
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(std::string(what) + ": " + reason);
}

// The pointer handed back points into the BIO's own buffer, so the bytes are copied while the BIO
// is still alive.
QByteArray bio_text(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

void add_extension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail("cannot add a certificate extension");
}

CameraCertificate make_certificate()
{
    KeyPtr key(EVP_RSA_gen(2048));
    if (!key)
        fail("cannot make a key");
    CertPtr cert(X509_new());
    // Version value 2 means an X.509 v3 certificate, which the extensions added below need.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        fail("cannot make a certificate");
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        fail("no random serial number");
    // Clearing the top bit keeps the 128-bit serial positive when read as a DER integer, which
    // leaves 127 random bits.
    serial[0] &= 0x7f; // a positive number
    BIGNUM* serial_number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serial_set = serial_number && BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert.get()));
    // BN_to_ASN1_INTEGER writes into the certificate's own serial field, so the BIGNUM is freed
    // whether or not that worked.
    BN_free(serial_number);
    if (!serial_set)
        fail("cannot set the serial number");
    // Starts validity one day back, so a peer whose clock lags by up to a day still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), VALID_SECONDS);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Kestrova camera receiver"), -1, -1, 0);
    // Issuer equals subject: the certificate is self-signed.
    X509_set_issuer_name(cert.get(), name);
    if (X509_set_pubkey(cert.get(), key.get()) != 1)
        fail("cannot set the public key");
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
    // Only loopback names are listed, so name matching fails for a camera reaching the receiver
    // over the network. There, trust rests on the fingerprint.
    add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        fail("cannot sign the certificate");

    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    // The private key is written without a cipher or passphrase.
    if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("cannot write the certificate");
    CameraCertificate made;
    made.certificate_pem = bio_text(cert_bio.get());
    made.key_pem = bio_text(key_bio.get());
    return made;
}

std::optional<QByteArray> read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The DER form of the certificate when the key belongs to it, else nothing.
std::optional<QByteArray> matching_der(const QByteArray& certificate_pem, const QByteArray& key_pem)
{
    BioPtr cert_bio(BIO_new_mem_buf(certificate_pem.constData(), certificate_pem.size()));
    BioPtr key_bio(BIO_new_mem_buf(key_pem.constData(), key_pem.size()));
    CertPtr cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    KeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::optional<QByteArray> der;
    // Rejects the pair when either text fails to parse, the key is not the certificate's, or
    // notAfter is now or past. X509_cmp_current_time is positive only for a time still ahead. Any
    // of these makes the caller build a new pair.
    if (cert && key && X509_check_private_key(cert.get(), key.get()) == 1 &&
        X509_cmp_current_time(X509_get0_notAfter(cert.get())) > 0) {
        unsigned char* bytes = nullptr;
        const int size = i2d_X509(cert.get(), &bytes);
        if (size > 0)
            der = QByteArray(reinterpret_cast<const char*>(bytes), size);
        OPENSSL_free(bytes);
    }
    // Parsing failures leave entries on OpenSSL's error queue; clearing them keeps a later fail()
    // from reporting a stale reason.
    ERR_clear_error();
    return der;
}

} // namespace

// The 32-byte digest becomes 64 hex characters, cut into two-character pairs. The result is 32
// pairs joined by 31 colons, 95 characters in all.
QString certificate_fingerprint(const QByteArray& der)
{
    const QByteArray hex = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper();
    QString text;
    for (int i = 0; i < hex.size(); i += 2) {
        if (i > 0)
            text += QLatin1Char(':');
        text += QLatin1String(hex.mid(i, 2));
    }
    return text;
}

CameraCertificate camera_certificate(const QString& folder)
{
    const QString cert_path = folder + QLatin1String(CERTIFICATE_FILE);
    const QString key_path = folder + QLatin1String(KEY_FILE);
    const std::optional<QByteArray> cert_pem = read_file(cert_path);
    const std::optional<QByteArray> key_pem = read_file(key_path);
    if (cert_pem && key_pem) {
        // Reuses the stored pair only when matching_der accepts it.
        if (const auto der = matching_der(*cert_pem, *key_pem))
            return CameraCertificate{*cert_pem, *key_pem, certificate_fingerprint(*der)};
    }
    // Reached when either file is unreadable, the pair does not match, or the certificate has
    // expired. Both files are then replaced. make_certificate throws std::runtime_error when
    // OpenSSL fails.
    CameraCertificate made = make_certificate();
    // The key first and private from its first byte; the certificate is public.
    write_private_file_atomically(key_path, made.key_pem);
    write_file_atomically(cert_path, made.certificate_pem);
    // Reads the new pair back the same way, so the fingerprint comes from the parsed DER and not
    // from the PEM text.
    const auto der = matching_der(made.certificate_pem, made.key_pem);
    if (!der)
        throw std::runtime_error("the new certificate does not read back");
    made.fingerprint = certificate_fingerprint(*der);
    return made;
}

} // namespace kestrova
