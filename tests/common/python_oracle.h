#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "test_support.h"

namespace kestrova::test {

struct PythonResult
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a Python snippet with Debian's interpreter, `input` on its standard
// input; the snippet reads sys.argv[1:] for `args`. Output is raw bytes, so
// snippets write with sys.stdout.buffer.
inline PythonResult runPython(const QString& code, const QByteArray& input = QByteArray(),
                              const QStringList& args = QStringList())
{
    QProcess p;
    p.start(systemPython(), QStringList{QStringLiteral("-c"), code} + args);
    PythonResult r;
    if (!p.waitForStarted(30000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The reference JSON layout: Python's json.dumps(json.loads(input), indent=...,
// ensure_ascii=False), UTF-8 encoded. indent < 0 means no indent argument.
inline QByteArray pythonJsonDumps(const QByteArray& json, int indent)
{
    const PythonResult r = runPython(QStringLiteral("import json, sys\n"
                                                    "obj = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                                    "ind = int(sys.argv[1])\n"
                                                    "s = json.dumps(obj, ensure_ascii=False) if ind < 0 else "
                                                    "json.dumps(obj, indent=ind, ensure_ascii=False)\n"
                                                    "sys.stdout.buffer.write(s.encode('utf-8'))\n"),
                                     json, QStringList{QString::number(indent)});
    if (r.exit_code != 0)
        return QByteArray("<python failed: ") + r.err + ">";
    return r.out;
}

} // namespace kestrova::test
