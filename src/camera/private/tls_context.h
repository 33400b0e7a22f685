#pragma once

#include <QByteArray>

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

namespace kestrova::camera {

// The receiver's TLS server side for data connections, made once from its
// certificate and key (PEM). TLS 1.2 and later, no renegotiation.
class TlsContext
{
public:
    // Throws std::runtime_error with the reason when the pair does not load.
    TlsContext(const QByteArray& certificate_pem, const QByteArray& key_pem);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return _ctx; }

private:
    SSL_CTX* _ctx = nullptr;
};

} // namespace kestrova::camera
