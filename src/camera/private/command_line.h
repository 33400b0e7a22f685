#pragma once

#include <QByteArray>

// The lines of a control connection, before any command is acted on.
namespace kestrova::camera {

// The line without Telnet commands (RFC 959 asks clients for IP and Synch
// before ABOR): IAC and the command, and the option of WILL, WONT, DO, DONT.
// No UTF-8 text holds the byte IAC.
QByteArray without_telnet(const QByteArray& line);

// The command word, upper-cased.
QByteArray verb_of(const QByteArray& line);

} // namespace kestrova::camera
