/*
 * Two path-to-name maps hold the photos: add queues one as waiting, open_next moves every waiting
 * photo into the open question, and close_open empties it, returning the paths sorted.
 */
#include "delivery/duplicate_questions.h"

namespace kestrova {

void DuplicateQuestions::add(const QString& path, const QString& name)
{
    // A photo already in the open question is not queued again; adding one that is already waiting
    // replaces its name.
    if (!_asked.contains(path))
        _waiting.insert(path, name);
}

QStringList DuplicateQuestions::open_next()
{
    _asked.insert(_waiting);
    _waiting.clear();
    QStringList names = _asked.values();
    names.sort();
    return names;
}

QStringList DuplicateQuestions::close_open()
{
    QStringList paths = _asked.keys();
    paths.sort();
    _asked.clear();
    return paths;
}

void DuplicateQuestions::clear()
{
    _waiting.clear();
    _asked.clear();
}

void DuplicateQuestions::drop(const QString& path)
{
    _waiting.remove(path);
    _asked.remove(path);
}

} // namespace kestrova
