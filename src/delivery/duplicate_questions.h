#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace kestrova {

// The photos whose names the project holds from elsewhere, waiting for the
// user's answer. One question is open at a time; photos found meanwhile wait
// for the next one, and every other photo keeps going. A photo waits until it
// is answered for: nothing is skipped for want of an answer. GUI thread only.
class DuplicateQuestions
{
public:
    // Photos to ask about, each with the name it would go under.
    void add(const QString& path, const QString& name);
    bool contains(const QString& path) const { return _waiting.contains(path) || _asked.contains(path); }
    // Photos waiting for an answer, asked or not yet.
    int count() const { return _waiting.size() + _asked.size(); }
    bool is_open() const { return !_asked.isEmpty(); }
    bool has_waiting() const { return !_waiting.isEmpty(); }

    // Opens the next question with every photo waiting; returns their names, sorted.
    QStringList open_next();
    // The photos of the open question, which is closed: the answer is theirs.
    QStringList close_open();
    // Forgets every photo (the job ended).
    void clear();
    // A photo that went away or changed is no longer asked about.
    void drop(const QString& path);

private:
    QHash<QString, QString> _waiting; // path → name
    QHash<QString, QString> _asked;
};

} // namespace kestrova
