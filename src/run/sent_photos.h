#pragma once

// What the manifest knows of photos already on the service. A photo whose
// content went to a project is not sent there again, whatever its path or name
// now and however often it is listed, also after a restart: the manifest keeps
// every transfer's content digest and where it went.

#include "store/manifest.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrova {

// Where a run sends its photos: one project, over HTTP at its upload URL (which
// a transfer records as its remote path), or over FTP into its folder (a
// transfer records the file's path there).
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

// The remote path of an earlier transfer of content with this digest to
// `target`, when the manifest records one.
std::optional<QString> sent_earlier(Manifest& manifest, const QString& sha256, const UploadTarget& target);

// Of `paths`, those whose content the session's manifest records as sent to
// `target`. Reads each file once; a file that cannot be read is not among them.
// Opens a manifest connection of its own, so it may run on any thread.
QSet<QString> sent_earlier(const QString& session_id, const UploadTarget& target, const QStringList& paths);

} // namespace kestrova
