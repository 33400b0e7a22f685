#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <QtTest>

namespace kestrova::test {

TempHome::TempHome()
    : _old_home(qgetenv("HOME"))
    , _had_home(qEnvironmentVariableIsSet("HOME"))
{
    qputenv("HOME", _dir.path().toUtf8());
}

TempHome::~TempHome()
{
    if (_had_home)
        qputenv("HOME", _old_home);
    else
        qunsetenv("HOME");
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

QString sourceDir()
{
    return QStringLiteral(KESTROVA_SOURCE_DIR);
}

} // namespace kestrova::test
