#pragma once

#include "run/service_listing.h"
#include "store/manifest.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kestrova {

// The one record of the names photos go under in one project. The service
// keeps one flat list of names per project, so a name, once given to a photo,
// is that photo's for good: it is never given to another photo, it stays the
// photo's across restarts (the manifest keeps the record), and what the
// service was sent under it is known. Every run, every batch of the watcher,
// photos joining a run under way and the retries take their names here.
//
// The scheme: a photo goes under its own file name, unless another photo
// holds that name. Then a photo in a subfolder goes under its folder's path
// below the chosen folder joined to its name by "_" ("101CANON/IMG_0001.JPG"
// as "101CANON_IMG_0001.JPG"), and when that is held too, or the photo is at
// the top, under "-1", "-2"… before the extension. Of photos named together,
// the top-level one keeps its name. A name made up this way is never one the
// service holds either, so it never replaces anything.
//
// It also holds what the project has on the service (the listing, shared with
// the upload worker). GUI thread only, but for the listing.
class ProjectNames
{
public:
    // What the record holds of one photo.
    struct Photo
    {
        QString name;
        // The size of what its last try sent; -1 before any try.
        qint64 sent_bytes = -1;
        // The file's size and modification time when it last went, or when
        // the user answered about it.
        qint64 file_size = -1;
        qint64 file_mtime_ns = 0;
        bool stored = false;
        QString answer; // "skip", "overwrite" or empty

        bool same_file(qint64 size, qint64 mtime_ns) const { return file_size == size && file_mtime_ns == mtime_ns; }
    };

    ProjectNames();

    // Another project, or another chosen folder: what was known is forgotten
    // (a project's record is loaded again from the manifest).
    void reset(const QString& project, const QString& root);
    const QString& project() const { return _project; }
    const QString& root() const { return _root; }
    // The record the manifest keeps for the project; loaded() once taken.
    void load(const std::vector<GivenName>& given);
    bool loaded() const { return _loaded; }

    // Gives a name to each photo of `paths` that has none yet (see the scheme).
    void name(const QStringList& paths);
    // The name `path` goes under, given now when it has none.
    QString name_for(const QString& path);
    const Photo* find(const QString& path) const;
    // The photo that holds `name`, or an empty text.
    QString holder(const QString& name) const { return _holders.value(name); }

    // The user chose Rename: a new name that no photo holds and the service
    // does not hold either. Returns it.
    QString give_new_name(const QString& path);
    // The user answered about this version of the photo ("skip", "overwrite"),
    // of which nothing has gone yet.
    void answered(const QString& path, const QString& answer, qint64 file_size, qint64 file_mtime_ns);
    // A try of it is sending `bytes`.
    void sending(const QString& path, qint64 bytes, qint64 file_size, qint64 file_mtime_ns);
    // The service stored it.
    void stored(const QString& path);

    // What the project holds on the service.
    const std::shared_ptr<ServiceListing>& listing() const { return _listing; }

    // `name` with "-1", "-2"... before its extension: the first that `taken` refuses.
    static QString unique_name(const QString& name, const std::function<bool(const QString&)>& taken);

private:
    void _give(const QString& path, const QString& name);
    // Neither held by a photo nor on the service.
    bool _free(const QString& name) const;
    QString _made_up_name(const QString& path, const QString& own);

    QString _project;
    QString _root;
    bool _loaded = false;
    QHash<QString, Photo> _photos;    // path → what is known of it
    QHash<QString, QString> _holders; // name → path
    std::shared_ptr<ServiceListing> _listing;
};

} // namespace kestrova
