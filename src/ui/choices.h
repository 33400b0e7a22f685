#pragma once

#include <QList>
#include <QString>

class QComboBox;

namespace kestrova {

// A choice a window offers: the value the configuration keeps, and the label a
// person reads in the current language.
struct Choice
{
    QString value;
    QString label;
};

// The long edge photos are sent at: whole pixels, or "ORIGINAL" (as shot).
QList<Choice> photo_size_choices();
// The program's languages, each named in its own language whatever the current one.
QList<Choice> language_choices();

// Puts `choices` in `combo` (labels shown, values as the items' data), keeping
// the entry chosen; for a language switch as for the first filling. Emits no
// signal of the list's.
void fill_choices(QComboBox* combo, const QList<Choice>& choices);
// Chooses the entry holding `value`; false (nothing changed) when there is none.
bool choose_value(QComboBox* combo, const QString& value);

} // namespace kestrova
