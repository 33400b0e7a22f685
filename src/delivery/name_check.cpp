#include "delivery/name_check.h"

#include "base/config.h"
#include "delivery/project_names.h"
#include "delivery/session_photos.h"
#include "net/http.h"
#include "net/service_url.h"
#include "text/i18n.h"

#include <QTimer>

namespace kestrova {

namespace {

constexpr int NAMES_REQUEST_TIMEOUT_S = 5;

// What the project holds on the service, by name with the size in bytes (-1
// when the service gives none), read on the service thread. Throws with the
// reason when the answer is not the project's list of photos (a failure
// status, a page that is not JSON, a list cut short): a listing that cannot
// be read whole is no listing.
QHash<QString, qint64> fetch_listing(const ServiceAccess& access, const QString& slug)
{
    const http::Response response =
        access.session().get(access.url(project_path(slug)).toStdString(), NAMES_REQUEST_TIMEOUT_S);
    if (response.status_code != 200)
        throw std::runtime_error("HTTP " + std::to_string(response.status_code));
    QHash<QString, qint64> sizes;
    try {
        const Config detail = response.json();
        const auto photos = detail.find("photos");
        if (photos == detail.end() || !photos->is_array())
            throw std::runtime_error("no list of photos");
        for (const auto& photo : *photos) {
            const auto size = photo.find("size");
            sizes.insert(QString::fromStdString(photo.at("filename").get<std::string>()),
                         size != photo.end() && size->is_number() ? size->get<qint64>() : -1);
        }
    } catch (const std::exception&) {
        throw std::runtime_error(_t(QStringLiteral("dup_check_unreadable")).toStdString());
    }
    return sizes;
}

} // namespace

NameCheck::NameCheck(ServiceClient* service, ServiceClient* files, ProjectNames& names, SessionPhotos& photos,
                     QObject* parent)
    : QObject(parent)
    , _service(service)
    , _files(files)
    , _names(names)
    , _photos(photos)
{}

void NameCheck::start(const QStringList& files, const ServiceAccess& access, const QString& slug,
                      const QString& session_id, const UploadTarget& target, std::function<void(CheckedPhotos)> done,
                      Listing listing)
{
    _listing = listing;
    _paths = files;
    _access = access;
    _slug = slug;
    _session_id = session_id;
    _target = target;
    _done = std::move(done);
    if (_names.loaded()) {
        _fetch_listing();
        return;
    }
    // The record of names the program gave in this project, once per project:
    // a photo keeps the name it had before the program last ended.
    _files->send(
        this, [session_id, project = target.upload_url] { return Manifest(session_id).names_in(project); },
        [this](ServiceReply<std::vector<GivenName>> reply) {
            try {
                _names.load(reply.get());
            } catch (const std::exception&) {
                // An unreadable manifest leaves the record as the session made it.
                _names.load({});
            }
            _fetch_listing();
        });
}

bool NameCheck::_needs_fresh_listing() const
{
    const auto age = _names.listing()->age();
    if (_listing == Listing::Fresh || !age || *age >= MAX_LISTING_AGE)
        return true;
    for (const QString& path : _paths) {
        if (_photos.is_retry(path))
            return true;
        const ProjectNames::Photo* photo = _names.find(path);
        if (photo && ((photo->sent_bytes >= 0 && !photo->stored) || _names.listing()->size_of(photo->name)))
            return true;
    }
    return false;
}

void NameCheck::_fetch_listing()
{
    // Named once the record is loaded: a photo keeps the name it had.
    _names.name(_paths);
    if (!_needs_fresh_listing()) {
        // Known lately and kept current with what the program stored since.
        QTimer::singleShot(0, this, &NameCheck::_sort);
        return;
    }
    _service->send(
        this, [access = _access, slug = _slug] { return fetch_listing(access, slug); },
        [this](ServiceReply<QHash<QString, qint64>> reply) {
            try {
                _names.listing()->replace(reply.get());
                emit service_reached();
            } catch (const http::HttpError& e) {
                _failure = QString::fromUtf8(e.what());
                _unreached = true;
            } catch (const std::exception& e) {
                _failure = QString::fromUtf8(e.what());
            }
            _sort();
        });
}

void NameCheck::_sort()
{
    CheckedPhotos checked;
    checked.failure = _failure;
    checked.unreached = _unreached;
    const ServiceListing& listing = *_names.listing();
    QStringList foreign;
    _names.name(_paths);
    for (const QString& path : qAsConst(_paths)) {
        const ProjectNames::Photo& photo = *_names.find(path);
        const auto version = _photos.taken_version(path);
        const bool same_file = version && photo.same_file(version->size, version->mtime_ns);
        if (photo.answer == QLatin1String("skip") && same_file) {
            checked.skipped << path;
            continue;
        }
        // Without any listing, even the last one known, no name is known to
        // be free: the photo waits rather than replace what may be there.
        if (!listing.known()) {
            checked.unchecked << path;
            continue;
        }
        const auto listed = listing.size_of(photo.name);
        if (!listed) {
            checked.go << path;
        } else if (same_file && photo.sent_bytes >= 0 && *listed == photo.sent_bytes) {
            // The name holds what the last try of this photo sent: it arrived,
            // and its answer was lost (or the program ended before it came).
            checked.stored << path;
        } else if (same_file && photo.answer == QLatin1String("overwrite")) {
            checked.go << path;
        } else {
            // Someone else's photo, or an older version of this one: it would
            // be replaced, which only the user decides.
            foreign << path;
        }
    }
    if (foreign.isEmpty()) {
        _done(std::move(checked));
        return;
    }
    _look_for_same_content(std::move(checked), foreign);
}

void NameCheck::_look_for_same_content(CheckedPhotos checked, const QStringList& foreign)
{
    // A name on the service under which this program sent the same content is
    // no duplicate: the photo is there already, and is neither asked about nor
    // sent again. The files are read on a thread of their own.
    _files->send(
        this,
        [session_id = _session_id, target = _target, foreign, listing = _names.listing()] {
            return stored_earlier(session_id, target, foreign, *listing);
        },
        [this, checked = std::move(checked), foreign](ServiceReply<QSet<QString>> reply) mutable {
            QSet<QString> stored;
            try {
                stored = reply.get();
            } catch (const std::exception&) {
                // The manifest cannot be read: every such name is asked about.
            }
            for (const QString& path : foreign)
                (stored.contains(path) ? checked.stored : checked.ask) << path;
            _done(std::move(checked));
        });
}

} // namespace kestrova
