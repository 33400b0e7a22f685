/*
 * Turns starting at login on or off by writing or deleting a desktop entry in the autostart folder
 * of the XDG configuration home. The program path is escaped for the Exec key, and the entry is
 * written atomically.
 */
#include "store/autostart.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace kestrova {

namespace {

const char ENTRY_NAME[] = "kestrova-upload.desktop";

QString config_home()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// Characters that the Exec key reads as more than themselves outside quotes.
bool reserved(QChar c)
{
    return QStringLiteral(" \"'\\><~|&;$*?#()`").contains(c);
}

} // namespace

QString autostart_entry_path()
{
    return config_home() + QStringLiteral("/autostart/") + QLatin1String(ENTRY_NAME);
}

bool starts_at_login()
{
    return QFileInfo(autostart_entry_path()).isFile();
}

QString desktop_exec_value(const QString& program)
{
    // A line break would end the key and start a line of the path's own choosing.
    for (const QChar c : program) {
        if (c.category() == QChar::Other_Control)
            throw std::runtime_error("the program's path holds a control character: no autostart entry can start it");
    }
    QString value = program;
    if (std::any_of(program.begin(), program.end(), reserved)) {
        QString quoted;
        for (const QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        value = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // The key is a string value first (its backslashes escaped), then a command line; a
    // literal "%" would read as a field code.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Example: a path /a b/c\d becomes "/a b/c\\d" when quoted and then "/a b/c\\\\d"; a "50%" in
    // it becomes "50%%".
    return value;
}

void set_starts_at_login(bool on, const QString& program)
{
    const QString path = autostart_entry_path();
    if (!on) {
        // Turning it off when no entry exists is not an error.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw std::runtime_error("cannot remove " + QDir::toNativeSeparators(path).toStdString());
        return;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Kestrova Upload\n"
                                         "Comment=Send the photos of a folder to your Kestrova projects\n"
                                         "Exec=") +
                          desktop_exec_value(program) +
                          QStringLiteral("\n"
                                         "Icon=kestrova-upload\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n");
    // The autostart folder may not exist yet.
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw std::runtime_error("cannot create " + QDir::toNativeSeparators(QFileInfo(path).path()).toStdString());
    write_file_atomically(path, entry.toUtf8());
}

} // namespace kestrova
