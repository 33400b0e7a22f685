#pragma once

#include "uploader/http.h"
#include "uploader/settings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class QApplication;
class QTimer;

namespace kestrova {

// The one controller of the process: it owns the application object, the
// signed-in session and everything the windows ask of the service. GUI thread
// only.
class AppController : public QObject
{
    Q_OBJECT

public:
    // Makes the QApplication from the process arguments, or takes over the one
    // that exists already.
    AppController(int& argc, char** argv);
    // Takes over the QApplication that exists already.
    AppController();
    ~AppController() override;

    // Service exchanges (session operations).
    std::pair<bool, QString> _perform_auth(const QString& username, const QString& password,
                                           const QString& server_url = QString());
    QString _api_url(const QString& path) const;
    http::Session _api_session();
    void _send_heartbeat();
    void _send_app_logout();

    QApplication* app = nullptr;
    QString username;
    QString password; // memory only
    std::optional<int> level;
    QString _server_url;
    Config _cfg = Config::object();
    QString _session_id;
    std::optional<QString> _app_session_id;
    QTimer* _heartbeat_timer = nullptr;
    QTimer* _stats_timer = nullptr;
    QStringList _pending_files;
    bool _auto_running = false;

private:
    void _setup_application();

    std::unique_ptr<QApplication> _owned_app;
};

} // namespace kestrova
