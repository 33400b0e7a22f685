#include "camera/private/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <stdexcept>
#include <string>

namespace kestrova::camera {

namespace {

[[noreturn]] void fail(const char* what)
{
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(std::string(what) + ": " + reason);
}

} // namespace

TlsContext::TlsContext(const QByteArray& certificate_pem, const QByteArray& key_pem)
    : _ctx(SSL_CTX_new(TLS_server_method()))
{
    if (!_ctx)
        fail("cannot make a TLS context");
    SSL_CTX_set_min_proto_version(_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(_ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Nothing is sent after the handshake that a camera does not read: a
    // client closing with a session ticket unread resets the connection, and
    // a reset loses the last bytes of the file still on their way to us.
    SSL_CTX_set_num_tickets(_ctx, 0);
    SSL_CTX_set_session_cache_mode(_ctx, SSL_SESS_CACHE_OFF);
    BIO* cert_bio = BIO_new_mem_buf(certificate_pem.constData(), certificate_pem.size());
    X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(key_pem.constData(), key_pem.size());
    EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(key_bio);
    const bool loaded = cert && key && SSL_CTX_use_certificate(_ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(_ctx, key) == 1 && SSL_CTX_check_private_key(_ctx) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) {
        SSL_CTX_free(_ctx);
        _ctx = nullptr;
        fail("cannot load the certificate");
    }
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(_ctx);
}

} // namespace kestrova::camera
