/*
 * Supplies the value and label lists for the photo size and language combo boxes, and two helpers
 * that refill a combo box without losing its selection and choose an entry by its stored value.
 */
#include "ui/choices.h"

#include "text/i18n.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace kestrova {

QList<Choice> photo_size_choices()
{
    QList<Choice> choices;
    // Size labels equal their values; only the ORIGINAL entry's label goes through _t.
    for (const char* edge : {"1000", "1500", "2000", "2500", "3000"})
        choices.append({QString::fromLatin1(edge), QString::fromLatin1(edge)});
    choices.append({QStringLiteral("ORIGINAL"), _t(QStringLiteral("size_original"))});
    return choices;
}

QList<Choice> language_choices()
{
    return {{QStringLiteral("th"), QStringLiteral("ไทย")}, {QStringLiteral("en"), QStringLiteral("English")}};
}

void fill_choices(QComboBox* combo, const QList<Choice>& choices)
{
    const QSignalBlocker quiet(combo);
    // Read before clear so the same value can be chosen among the new items; if it is gone or
    // nothing was chosen, index 0 is taken.
    const QVariant chosen = combo->currentData();
    combo->clear();
    for (const Choice& choice : choices)
        combo->addItem(choice.label, choice.value);
    const int index = combo->findData(chosen);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

bool choose_value(QComboBox* combo, const QString& value)
{
    const int index = combo->findData(value);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

} // namespace kestrova
