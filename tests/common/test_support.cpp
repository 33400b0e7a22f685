#include "test_support.h"

#include <QtGlobal>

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

QString sourceDir()
{
    return QStringLiteral(KESTROVA_SOURCE_DIR);
}

} // namespace kestrova::test
