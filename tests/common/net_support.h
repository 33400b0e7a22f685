#pragma once

// Helpers for tests that talk to servers on loopback.

#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::test {

// A loopback port with nothing listening on it (it was free a moment ago).
inline int closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Certificates made by tests/common/make_test_certs.sh in a folder of the test's own.
struct TestCerts
{
    QString ca, server_cert, server_key, untrusted_cert, untrusted_key;
};

inline bool make_test_certs(const QString& folder, TestCerts& certs)
{
    QProcess script;
    script.start(QStringLiteral("/bin/sh"), {sourceDir() + QStringLiteral("/tests/common/make_test_certs.sh"), folder});
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return false;
    const QDir dir(folder);
    certs.ca = dir.filePath(QStringLiteral("ca.pem"));
    certs.server_cert = dir.filePath(QStringLiteral("server.pem"));
    certs.server_key = dir.filePath(QStringLiteral("server.key"));
    certs.untrusted_cert = dir.filePath(QStringLiteral("untrusted.pem"));
    certs.untrusted_key = dir.filePath(QStringLiteral("untrusted.key"));
    return true;
}

} // namespace kestrova::test
