#pragma once

#include <QByteArray>
#include <QString>

namespace kestrova {

// The receiver's own FTPS certificate: self-signed, so a camera (or the
// photographer) trusts it by its fingerprint, which the window shows.
struct CameraCertificate
{
    QByteArray certificate_pem;
    QByteArray key_pem;
    // SHA-256 of the certificate, as upper-case hex pairs joined by ":".
    QString fingerprint;
};

// The certificate kept in `folder` ("camera-ftps.crt", and "camera-ftps.key"
// with mode 0600), or, the first time or when the two no longer belong
// together, a new one made there (RSA 2048, valid ten years). Throws
// std::runtime_error with the reason when neither works.
CameraCertificate camera_certificate(const QString& folder);

// The SHA-256 fingerprint of a certificate given in DER, in the form above.
QString certificate_fingerprint(const QByteArray& der);

} // namespace kestrova
