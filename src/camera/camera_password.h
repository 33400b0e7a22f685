#pragma once

#include <QString>

namespace kestrova {

// The receiver's password for session `session_id`: the one kept in the
// credential store (the desktop keyring, else the session's encrypted file),
// or, the first time, a new random one that is stored there and kept from then
// on. Empty when the system's random source fails. May wait for the keyring
// (see store/keyring.h), so call it once and keep the result.
QString camera_password(const QString& session_id);

// A fresh password to type on a camera's keys: 12 lower-case letters and
// digits (60 bits), without the look-alikes l, o, 0 and 1. Empty when the
// system's random source fails.
QString make_camera_password();

// Whether `given` is `expected`, in a time that does not depend on where they
// differ or on their lengths.
bool same_secret(const QString& given, const QString& expected);

} // namespace kestrova
