#pragma once

#include "net/service_access.h"
#include "net/service_client.h"
#include "run/sent_photos.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace kestrova {

class ProjectNames;
class SessionPhotos;

// What a check of names made of the photos it was given.
struct CheckedPhotos
{
    // To be sent now, under their names: new names, or names that are the
    // photos' own on the service (a try of them went, or the user chose to
    // replace) but do not hold what went.
    QStringList go;
    // On the service already: the name holds what the last try sent (its
    // answer was lost, or the program ended before it came), or the same
    // content went under another name that the project still holds.
    QStringList stored;
    // The user chose Skip for this version of the photo before.
    QStringList skipped;
    // The project holds the name from elsewhere: the user decides.
    QStringList ask;
    // The project's names could not be had, and none was had before: whether
    // the name is on the service is not known, so the photo does not go.
    QStringList unchecked;
    // Why the names could not be had (empty when they could); `unreached`
    // when the service could not be reached at all.
    QString failure;
    bool unreached = false;
};

// One check of photos' names against the project, before they go: the
// project's names record is loaded once from the manifest (on the files'
// thread), the project's listing asked for (on the service thread), and each
// photo sorted (see CheckedPhotos). A photo whose name may be on the service
// never goes unasked: without a listing it waits. Deleting the check ends it:
// the replies still on their way go with it, and `done` is never called. GUI
// thread only.
class NameCheck : public QObject
{
    Q_OBJECT

public:
    NameCheck(ServiceClient* service, ServiceClient* files, ProjectNames& names, SessionPhotos& photos,
              QObject* parent = nullptr);

    // Whether the check may go by the listing had lately (kept current with
    // the program's own uploads) instead of asking for it again.
    enum class Listing {
        Fresh,  // always asked for: a one-off upload, the start of a watch
        Recent, // while watching: asked for when older than MAX_LISTING_AGE,
                // or when a photo needs the service's word (a retry, a try
                // whose answer is not known, a name the project holds)
    };
    static constexpr std::chrono::minutes MAX_LISTING_AGE{3};

    // Checks `files` against the project `slug`; `target` is where the runs
    // send to it, `session_id` names the manifest.
    void start(const QStringList& files, const ServiceAccess& access, const QString& slug, const QString& session_id,
               const UploadTarget& target, std::function<void(CheckedPhotos)> done, Listing listing = Listing::Fresh);

signals:
    // The service answered the request for the names.
    void service_reached();

private:
    void _fetch_listing();
    // The listing had lately will not do for these photos.
    bool _needs_fresh_listing() const;
    void _sort();
    void _look_for_same_content(CheckedPhotos checked, const QStringList& foreign);

    ServiceClient* _service;
    ServiceClient* _files;
    ProjectNames& _names;
    SessionPhotos& _photos;
    QStringList _paths;
    ServiceAccess _access;
    QString _slug;
    QString _session_id;
    UploadTarget _target;
    std::function<void(CheckedPhotos)> _done;
    QString _failure;
    bool _unreached = false;
    Listing _listing = Listing::Fresh;
};

} // namespace kestrova
