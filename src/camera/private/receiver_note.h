#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kestrova::camera {

// Something the receiver's thread has to tell: an event for the activity log
// (fields are texts or whole numbers; a password never among them) and, for
// what the photographer must see, a catalogue text with its values.
struct ReceiverNote
{
    enum class Level { Info, Warning, Error };
    Level level = Level::Info;
    QString event;
    QList<QPair<QString, QVariant>> fields;
    QString problem_key; // empty: for the log only
    QStringList problem_values;
};

} // namespace kestrova::camera

Q_DECLARE_METATYPE(kestrova::camera::ReceiverNote)
