#include "run/sent_photos.h"

#include "net/photo_upload.h"

namespace kestrova {

bool UploadTarget::holds(const QString& remote_path) const
{
    return remote_path == upload_url || remote_path.startsWith(remote_dir + QLatin1Char('/'));
}

UploadTarget upload_target(const QString& server_url, const QString& raw_slug, const QString& session_id,
                           const QString& remote_base)
{
    QString base = remote_base;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return {upload_url_for(server_url, raw_slug, session_id),
            base + QLatin1Char('/') + project_slug_or_session(raw_slug, session_id)};
}

std::optional<QString> sent_earlier(Manifest& manifest, const QString& sha256, const UploadTarget& target)
{
    for (const SentCopy& copy : manifest.uploaded_with_digest(sha256)) {
        if (target.holds(copy.remote_path))
            return copy.remote_path;
    }
    return std::nullopt;
}

QSet<QString> sent_earlier(const QString& session_id, const UploadTarget& target, const QStringList& paths)
{
    QSet<QString> sent;
    if (paths.isEmpty())
        return sent;
    Manifest manifest(session_id);
    for (const QString& path : paths) {
        QString digest;
        try {
            digest = Manifest::sha256_file(path);
        } catch (const std::exception&) {
            continue; // the run that takes it reports why it cannot be read
        }
        if (sent_earlier(manifest, digest, target))
            sent.insert(path);
    }
    return sent;
}

} // namespace kestrova
