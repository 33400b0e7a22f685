/*
 * Decides whether a photo's content is already on a project. Manifest records with the same
 * SHA-256 digest are kept only if their remote path lies inside the target. Each match takes the
 * size actually sent, from the names record when it agrees. It is then checked against the service
 * listing's name and size. The set version digests each path with its own Manifest.
 */
#include "run/sent_photos.h"

#include "net/photo_upload.h"

namespace kestrova {

bool UploadTarget::holds(const QString& remote_path) const
{
    // HTTP transfers record the upload URL itself, FTP ones a path inside the folder; the added
    // '/' keeps /base/a from holding /base/ab/x.jpg.
    return remote_path == upload_url || remote_path.startsWith(remote_dir + QLatin1Char('/'));
}

UploadTarget upload_target(const QString& server_url, const QString& raw_slug, const QString& session_id,
                           const QString& remote_base)
{
    QString base = remote_base;
    // Chopping trailing slashes makes "/photos//" and "/photos" give the same folder, "/photos/"
    // followed by the slug or session.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return {upload_url_for(server_url, raw_slug, session_id),
            base + QLatin1Char('/') + project_slug_or_session(raw_slug, session_id)};
}

std::vector<EarlierTransfer> sent_earlier(Manifest& manifest, const QString& sha256, const UploadTarget& target)
{
    std::vector<EarlierTransfer> found;
    for (const SentCopy& copy : manifest.uploaded_with_digest(sha256)) {
        if (!target.holds(copy.remote_path))
            continue;
        // The manifest's own size stands unless the names record has the same name with a known
        // sent size.
        EarlierTransfer earlier{copy.file_path, copy.remote_path, copy.file_name, copy.size_bytes};
        // The names record knows what its last try sent (a copy at the run's
        // size); a transfer from before it sent the file itself.
        if (const auto given = manifest.given_name(target.upload_url, copy.file_path);
            given && given->name == copy.file_name && given->sent_bytes >= 0)
            earlier.sent_bytes = given->sent_bytes;
        found.push_back(std::move(earlier));
    }
    return found;
}

std::optional<EarlierTransfer> stored_earlier(Manifest& manifest, const QString& sha256, const UploadTarget& target,
                                              const ServiceListing* listing)
{
    for (EarlierTransfer& earlier : sent_earlier(manifest, sha256, target)) {
        // The first transfer the listing holds wins; with no listing the first recorded one does.
        if (!listing || listing->holds(earlier.name, earlier.sent_bytes))
            return std::move(earlier);
    }
    return std::nullopt;
}

QSet<QString> stored_earlier(const QString& session_id, const UploadTarget& target, const QStringList& paths,
                             const ServiceListing& listing)
{
    QSet<QString> stored;
    if (paths.isEmpty())
        return stored;
    // A manifest of its own for this call, not one shared with the caller.
    Manifest manifest(session_id);
    for (const QString& path : paths) {
        QString digest;
        try {
            digest = Manifest::sha256_file(path);
        } catch (const std::exception&) {
            continue; // the run that takes it reports why it cannot be read
        }
        if (stored_earlier(manifest, digest, target, &listing))
            stored.insert(path);
    }
    return stored;
}

} // namespace kestrova
