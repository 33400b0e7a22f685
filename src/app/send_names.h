#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace kestrova {

// The names photos go under on the service, which keeps one flat list of names
// per project. A photo at the top of the chosen folder goes under its own name,
// and so does one in a subfolder, unless another photo of the folder's tree has
// the same name: then it goes under its subfolder's path joined to its name by
// "_" ("101CANON/IMG_0001.JPG" as "101CANON_IMG_0001.JPG"), so two photos never
// replace each other. A photo keeps the name it was given when it became known,
// so one sent before a namesake arrived is not sent again under another name.
// GUI thread only.
class SendNames
{
public:
    // A new folder: what was known of the last one is forgotten.
    void reset(const QString& root);
    // Photos found in the folder's tree; those of one call see each other.
    void add(const QStringList& paths);
    QString name_for(const QString& path) const;

private:
    QString _name_in_tree(const QString& path) const;

    QString _root;
    QHash<QString, QSet<QString>> _paths_by_name;
    QHash<QString, QString> _given;
};

} // namespace kestrova
