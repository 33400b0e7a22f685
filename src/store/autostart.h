#pragma once

#include <QString>

namespace kestrova {

// "Start when I log in": an entry in the desktop's autostart folder (XDG
// Autostart), which the session reads at every login. The entry itself is the
// setting, so nothing else can disagree with it.

// $XDG_CONFIG_HOME/autostart/kestrova-upload.desktop, or under $HOME/.config
// when XDG_CONFIG_HOME is unset or not an absolute path (which the XDG rules
// say to ignore).
QString autostart_entry_path();

bool starts_at_login();

// Writes the entry that starts `program` (an absolute path) at login, or
// removes it. Throws std::runtime_error when the entry cannot be written or
// removed, or when `program` holds a character no entry can carry.
void set_starts_at_login(bool on, const QString& program);

// `program` as the Exec key of a desktop entry holds it: quoted where the
// shell-like reading of the key would split or expand it.
QString desktop_exec_value(const QString& program);

} // namespace kestrova
