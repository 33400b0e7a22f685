/*
 * Strips Telnet commands from a control line, then takes its verb as the text before the first
 * space, upper-cased.
 */
#include "camera/private/command_line.h"

namespace kestrova::camera {

namespace {

constexpr char IAC = char(0xff);

} // namespace

QByteArray without_telnet(const QByteArray& line)
{
    if (!line.contains(IAC))
        return line;
    QByteArray out;
    for (int i = 0; i < line.size(); ++i) {
        if (line[i] != IAC) {
            out += line[i];
            continue;
        }
        const uchar command = i + 1 < line.size() ? uchar(line[i + 1]) : 0;
        // WILL, WONT, DO and DONT carry an option byte, so three bytes are skipped; any other
        // command drops two, and a lone IAC at the end drops one.
        i += command >= 251 && command <= 254 ? 2 : 1;
    }
    return out;
}

QByteArray verb_of(const QByteArray& line)
{
    const int space = line.indexOf(' ');
    return (space < 0 ? line : line.left(space)).toUpper();
}

} // namespace kestrova::camera
