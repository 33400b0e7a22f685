#pragma once

#include "app/run_report.h"
#include "app/service_client.h"
#include "run/sent_photos.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace kestrova {

class SendNames;
class SessionPhotos;
struct ServiceAccess;

// What a project on the service holds, as the duplicate check reads it: each
// photo's name with its size in bytes (-1 when the service gives none).
// `failure` says why the answer could not be had; `unreadable` that it came
// but could not be read.
struct ProjectPhotos
{
    QHash<QString, qint64> sizes;
    QString failure;
    bool unreadable = false;
    bool unreached = false; // the failure: the service could not be reached
};

// One run being prepared: the names of its photos checked against the project
// (read on the service thread), the user asked about those the project holds
// already, and renamed copies made (on the files' thread). Deleting it ends the
// preparation: the replies still on their way go with it, and `done` is never
// called. GUI thread only.
class RunPreparation : public QObject
{
    Q_OBJECT

public:
    // What the preparation tells the controller, which keeps the job.
    struct Reports
    {
        std::function<void(const QString& path, PhotoResult result, const QString& reason)> record;
        std::function<void(const QString& line)> log;
        std::function<void(const QString& text)> status;
        // Photos held for a later try, with the log line's catalogue key;
        // `unreachable`: the service could not be reached.
        std::function<void(const QStringList& paths, const char* log_key, bool unreachable)> retry_later;
        // The service answered the names' request.
        std::function<void()> service_reached;
    };

    RunPreparation(ServiceClient* service, ServiceClient* files, SessionPhotos& photos, SendNames& send_names,
                   QWidget* dialog_parent, Reports reports, QObject* parent);

    // Checks `files` against the project `slug` and hands the list to upload
    // to `done`. The manifest of `session_id` tells which names this program
    // sent from the same content to `target`.
    void start(const QStringList& files, const ServiceAccess& access, const QString& slug, const QString& session_id,
               const UploadTarget& target, std::function<void(const QStringList&)> done);

    // A Rename copy on its way: not a new photo when the watcher reports it.
    bool makes_copy(const QString& path) const { return _copies_being_made.contains(path); }

    // `name` with "-1", "-2"... before its extension: the first not in `existing`.
    static QString unique_name(const QString& name, const QSet<QString>& existing);

private:
    void _resolve(const QStringList& files, const ProjectPhotos& project);
    void _ask(const QStringList& files, const ProjectPhotos& project);
    void _make_renamed_copies(const QStringList& files, const QSet<QString>& duplicates, QSet<QString> known);
    void _on_copies_made(const QStringList& files, const QSet<QString>& duplicates,
                         const QList<QPair<QString, QString>>& copies, const QStringList& errors);

    ServiceClient* _service;
    ServiceClient* _files;
    SessionPhotos& _photos;
    SendNames& _send_names;
    QWidget* _dialog_parent;
    Reports _reports;
    QString _session_id;
    UploadTarget _target;
    std::function<void(const QStringList&)> _done;
    QSet<QString> _copies_being_made;
};

} // namespace kestrova
