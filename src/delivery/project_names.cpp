/*
 * Keeps the project's record of names. _photos maps each path to what is known of it, and _holders
 * maps each name back to its one path; load and _give change both together. A name is free only
 * when no photo holds it and the listing lacks it. load takes the manifest's record once per
 * project, name gives names a batch at a time, and stored adds what went to the listing.
 */
#include "delivery/project_names.h"

#include <QFileInfo>

namespace kestrova {

ProjectNames::ProjectNames()
    : _listing(std::make_shared<ServiceListing>())
{}

void ProjectNames::reset(const QString& project, const QString& root)
{
    // Trailing slashes go, but a lone "/" stays: "/card//" becomes "/card".
    QString trimmed = root;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (project == _project && trimmed == _root)
        return;
    // Only a change of project forgets. A new root alone keeps every name given and changes only
    // how later names are made.
    if (project != _project) {
        // A run under way for the old project keeps the listing it was given.
        _listing = std::make_shared<ServiceListing>();
        _photos.clear();
        _holders.clear();
        // Not loaded, so the next check reads the project's record from the manifest again.
        _loaded = false;
    }
    _project = project;
    _root = trimmed;
}

void ProjectNames::load(const std::vector<GivenName>& given)
{
    for (const GivenName& row : given) {
        // What was given during this sign-in is newer than the stored record.
        if (_photos.contains(row.file_path))
            continue;
        Photo photo;
        photo.name = row.name;
        photo.sent_bytes = row.sent_bytes;
        photo.file_size = row.file_size;
        photo.file_mtime_ns = row.file_mtime_ns;
        photo.stored = row.stored;
        photo.answer = row.answer;
        // Should the record hold a name twice (written by hand), the first keeps it.
        if (_holders.contains(photo.name))
            continue;
        _photos.insert(row.file_path, photo);
        _holders.insert(photo.name, row.file_path);
    }
    _loaded = true;
}

const ProjectNames::Photo* ProjectNames::find(const QString& path) const
{
    const auto it = _photos.constFind(path);
    return it != _photos.cend() ? &*it : nullptr;
}

bool ProjectNames::_free(const QString& name) const
{
    return !_holders.contains(name) && !_listing->size_of(name);
}

void ProjectNames::_give(const QString& path, const QString& name)
{
    Photo& photo = _photos[path];
    // The old name is freed only when this path is its holder, so a name another photo holds stays
    // theirs.
    if (!photo.name.isEmpty() && _holders.value(photo.name) == path)
        _holders.remove(photo.name);
    // What was known (sent bytes, answer, stored, file stamp) was about the old name, so it goes
    // with it.
    photo = Photo{};
    photo.name = name;
    _holders.insert(name, path);
}

QString ProjectNames::_made_up_name(const QString& path, const QString& own)
{
    const QString prefix = _root == QLatin1String("/") ? _root : _root + QLatin1Char('/');
    if (!_root.isEmpty() && path.startsWith(prefix)) {
        const QString relative = path.mid(prefix.size());
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        // In a subfolder, root "/card" and "/card/DCIM/101CANON/IMG_1.JPG" give
        // "DCIM_101CANON_IMG_1.JPG", or "DCIM_101CANON_IMG_1-1.JPG" when that is not free.
        if (slash > 0) {
            const QString joined =
                relative.left(slash).replace(QLatin1Char('/'), QLatin1Char('_')) + QLatin1Char('_') + own;
            return _free(joined) ? joined : unique_name(joined, [this](const QString& n) { return !_free(n); });
        }
    }
    // At the top, or outside the root: "IMG_1.JPG" becomes the first free of "IMG_1-1.JPG",
    // "IMG_1-2.JPG" and so on.
    return unique_name(own, [this](const QString& n) { return !_free(n); });
}

void ProjectNames::name(const QStringList& paths)
{
    // Photos named together see each other: of two with one name, the one at
    // the top keeps it and the one in a subfolder takes its folder's name.
    QStringList fresh;
    QHash<QString, int> own_names;
    for (const QString& path : paths) {
        if (_photos.contains(path))
            continue;
        fresh << path;
        ++own_names[QFileInfo(path).fileName()];
    }
    const QString prefix = _root == QLatin1String("/") ? _root : _root + QLatin1Char('/');
    const auto at_top = [&](const QString& path) {
        return _root.isEmpty() || !path.startsWith(prefix) || !path.mid(prefix.size()).contains(QLatin1Char('/'));
    };
    // Top level first. With "/r/a.jpg" and "/r/x/a.jpg" new, the first keeps "a.jpg", and the
    // second finds it held and takes "x_a.jpg".
    for (const bool top : {true, false}) {
        for (const QString& path : qAsConst(fresh)) {
            if (at_top(path) != top || _photos.contains(path))
                continue;
            const QString own = QFileInfo(path).fileName();
            const bool held = _holders.contains(own);
            // Subfolder photos of one batch that share a name all take folder names, even when the
            // name is free: "/r/x/a.jpg" and "/r/y/a.jpg" give "x_a.jpg" and "y_a.jpg".
            const bool shared = !top && own_names.value(own) > 1;
            _give(path, held || shared ? _made_up_name(path, own) : own);
        }
    }
}

QString ProjectNames::name_for(const QString& path)
{
    if (const Photo* photo = find(path))
        return photo->name;
    name({path});
    return _photos.value(path).name;
}

QString ProjectNames::give_new_name(const QString& path)
{
    const QString current = name_for(path);
    // Starts from the current name, so renaming "a-1.jpg" again gives "a-1-1.jpg". A name this
    // photo holds itself is not counted as taken.
    const QString renamed =
        unique_name(current, [this, &path](const QString& n) { return !_free(n) && _holders.value(n) != path; });
    _give(path, renamed);
    return renamed;
}

void ProjectNames::answered(const QString& path, const QString& answer, qint64 file_size, qint64 file_mtime_ns)
{
    name_for(path);
    Photo& photo = _photos[path];
    photo.answer = answer;
    // The answer is about this version, of which nothing has gone yet.
    photo.sent_bytes = -1;
    photo.stored = false;
    photo.file_size = file_size;
    photo.file_mtime_ns = file_mtime_ns;
}

void ProjectNames::sending(const QString& path, qint64 bytes, qint64 file_size, qint64 file_mtime_ns)
{
    name_for(path);
    Photo& photo = _photos[path];
    photo.sent_bytes = bytes;
    photo.file_size = file_size;
    photo.file_mtime_ns = file_mtime_ns;
    // Until stored() comes, sent_bytes set with stored false marks a try whose answer is not
    // known, and a check asks for the listing again.
    photo.stored = false;
}

void ProjectNames::stored(const QString& path)
{
    auto it = _photos.find(path);
    if (it == _photos.end())
        return;
    it->stored = true;
    // The listing learns the name with the size that went, so a check going by the recent listing
    // sees it held without asking the service.
    if (it->sent_bytes >= 0)
        _listing->add(it->name, it->sent_bytes);
}

QString ProjectNames::unique_name(const QString& name, const std::function<bool(const QString&)>& taken)
{
    // The last extension, as long as its dot is not one of the name's leading dots.
    int leading_dots = 0;
    while (leading_dots < name.size() && name.at(leading_dots) == QLatin1Char('.'))
        ++leading_dots;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // ".jpg" has no extension and becomes ".jpg-1"; "photo.tar.gz" becomes "photo.tar-1.gz".
    const bool has_extension = dot >= leading_dots;
    const QString stem = has_extension ? name.left(dot) : name;
    const QString extension = has_extension ? name.mid(dot) : QString();
    // Counts up from 1 and returns only when taken refuses a candidate.
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(n) + extension;
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace kestrova
