#pragma once

// What the manifest knows of photos already on the service. A photo whose
// content went to a project is not sent there again, whatever its path or name
// now, also after a restart — as long as the service still holds what went:
// the manifest keeps every transfer's content digest, the name it went under
// and the size that was sent, and the project's listing must hold that name
// with that size.

#include "run/service_listing.h"
#include "store/manifest.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrova {

// Where a run sends its photos: one project, over HTTP at its upload URL (which
// a transfer records as its remote path, and which names the project in the
// names record), or over FTP into its folder (a transfer records the file's
// path there).
struct UploadTarget
{
    QString upload_url;
    QString remote_dir;

    // True when a transfer that recorded `remote_path` went to this project.
    bool holds(const QString& remote_path) const;
};

// The target of a run with these settings (as the worker reads them).
UploadTarget upload_target(const QString& server_url, const QString& raw_slug, const QString& session_id,
                           const QString& remote_base);

// An earlier transfer of some content to a project: the photo that went, the
// name it went under and the size that was sent.
struct EarlierTransfer
{
    QString file_path;
    QString remote_path;
    QString name;
    qint64 sent_bytes = -1;
};

// The earlier transfers of content with this digest to `target` that the
// manifest records, oldest first.
std::vector<EarlierTransfer> sent_earlier(Manifest& manifest, const QString& sha256, const UploadTarget& target);

// The earlier transfer of this content to `target` that the project still
// holds: `listing` has its name with the size that was sent. Without a listing
// (null) the manifest's word is taken alone.
std::optional<EarlierTransfer> stored_earlier(Manifest& manifest, const QString& sha256, const UploadTarget& target,
                                              const ServiceListing* listing);

// Of `paths`, those whose content the session's manifest records as sent to
// `target` and `listing` still holds. Reads each file once; a file that cannot
// be read is not among them. Opens a manifest connection of its own, so it may
// run on any thread.
QSet<QString> stored_earlier(const QString& session_id, const UploadTarget& target, const QStringList& paths,
                             const ServiceListing& listing);

} // namespace kestrova
