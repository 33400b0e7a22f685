/*
 * Builds the controller around the process's QApplication. The argument constructor makes and owns
 * one only when none exists yet. Both constructors then share one set-up that checks for a widget
 * application and gives it its style, name, icon and quit policy.
 */
#include "app/app_controller.h"

#include "build_config.h"
#include "ui/assets.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStyleFactory>

#include <stdexcept>

namespace kestrova {

AppController::AppController(int& argc, char** argv)
{
    if (!QApplication::instance())
        _owned_app = std::make_unique<QApplication>(argc, argv);
    _setup_application();
}

AppController::AppController()
{
    _setup_application();
}

AppController::~AppController()
{
    // Timers and other children must go while the application object still exists.
    qDeleteAll(children());
}

void AppController::_setup_application()
{
    app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        throw std::logic_error("AppController needs a QApplication");
    app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app->setApplicationName(QStringLiteral("Kestrova Upload"));
    const QString logo = _asset(QStringLiteral("logo.png"));
    if (QFileInfo(logo).isFile())
        app->setWindowIcon(QIcon(logo));
    // The event loop outlives the last window closed, so the program can run on in the tray.
    app->setQuitOnLastWindowClosed(false);

    _server_url = QString::fromUtf8(SERVER_URL);
    _session_id = QStringLiteral("default");
}

} // namespace kestrova
