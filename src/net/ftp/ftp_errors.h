#pragma once

#include <stdexcept>
#include <string>

namespace kestrova::ftp {

// Every failure of the FTP layer. Callers sort them by kind: the retry loop of
// an upload and the verdict of a connection test depend on which one it is.
class FtpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The server answered with an error reply; what() is the reply text ("530 Login incorrect.").
class FtpReplyError : public FtpError
{
public:
    using FtpError::FtpError;
};

// 4xx: the server may accept the same request later.
class FtpTempError : public FtpReplyError
{
public:
    using FtpReplyError::FtpReplyError;
};

// 5xx: the server refuses the request as it is.
class FtpPermError : public FtpReplyError
{
public:
    using FtpReplyError::FtpReplyError;
};

// A well-formed reply of another class than the one the exchange requires.
class FtpUnexpectedReply : public FtpError
{
public:
    using FtpError::FtpError;
};

// A reply that does not follow RFC 959 (no three-digit code, unknown class, over-long line).
class FtpMalformedReply : public FtpError
{
public:
    using FtpError::FtpError;
};

// The server ended the control connection while a reply was awaited.
class FtpConnectionClosed : public FtpError
{
public:
    using FtpError::FtpError;
};

// Network and operating-system failures: refused, unreachable, name not found,
// time-out, TLS failure, local file errors, and a size check that disagrees.
class FtpOsError : public FtpError
{
public:
    using FtpError::FtpError;
};

// Text that would end up on the control connection holds CR, LF or NUL, which
// would let it smuggle a second command to the server. Raised before anything
// is sent; retrying cannot help.
class FtpInvalidText : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// upload_file gave up after its attempts; what() is the user-facing text.
class FtpUploadFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrova::ftp
