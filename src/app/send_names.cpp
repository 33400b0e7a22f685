/*
 * Works out the name each photo is sent under. Every file name seen below the root folder is
 * remembered, and a subfolder photo whose file name another known photo shares gets its subfolder
 * path as a prefix. `reset` sets the root and forgets everything. `add` indexes a whole batch
 * before fixing any name. `name_for` returns the fixed name, or computes one for a path never
 * added.
 */
#include "app/send_names.h"

#include <QFileInfo>

namespace kestrova {

void SendNames::reset(const QString& root)
{
    _root = root;
    // Trailing slashes go, but a lone "/" stays, so "/photos//" becomes "/photos".
    while (_root.size() > 1 && _root.endsWith(QLatin1Char('/')))
        _root.chop(1);
    _paths_by_name.clear();
    _given.clear();
}

void SendNames::add(const QStringList& paths)
{
    for (const QString& path : paths)
        _paths_by_name[QFileInfo(path).fileName()].insert(path);
    // Runs only after every path of the call is indexed, so two namesakes in one call both get
    // prefixed names. A path named earlier keeps its name.
    for (const QString& path : paths) {
        if (!_given.contains(path))
            _given.insert(path, _name_in_tree(path));
    }
}

QString SendNames::name_for(const QString& path) const
{
    const auto given = _given.constFind(path);
    return given != _given.cend() ? *given : _name_in_tree(path);
}

QString SendNames::_name_in_tree(const QString& path) const
{
    const QString name = QFileInfo(path).fileName();
    // With root "/" the prefix stays "/" rather than "//".
    const QString prefix = _root == QLatin1String("/") ? _root : _root + QLatin1Char('/');
    if (_root.isEmpty() || !path.startsWith(prefix))
        return name;
    const QString relative = path.mid(prefix.size());
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return name; // at the top of the folder
    const QSet<QString> same_name = _paths_by_name.value(name);
    if (same_name.size() <= (same_name.contains(path) ? 1 : 0))
        return name; // no other photo of the tree has its name
    // Root "/card", path "/card/DCIM/101CANON/IMG_1.JPG": relative "DCIM/101CANON/IMG_1.JPG" gives
    // "DCIM_101CANON_IMG_1.JPG".
    return relative.left(slash).replace(QLatin1Char('/'), QLatin1Char('_')) + QLatin1Char('_') + name;
}

} // namespace kestrova
