#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace kestrova {

// The interface texts in Thai and English and the one current language of the
// process. Never instantiated: everything belongs to the class. GUI thread only.
class LanguageManager
{
public:
    using Table = QHash<QString, QString>;

    // Language code -> (key -> text). Exactly "en" and "th", same keys in both.
    static const QHash<QString, Table>& STRINGS();

    static void set_language(const QString& code);
    static QString get_language();
    // The text of `key` in the current language, every "%" replaced by `placeholder`. A placeholder of
    // "1" (a count of one) takes the text of `key` + "_one" where the table has one.
    static QString t(const QString& key, const QString& placeholder = QString());

    // The text of `key` in `lang` (a code of STRINGS) with the n-th "%" replaced
    // by the n-th value, for texts that take several; a "%" beyond the values
    // stays. Reads only the fixed table, so any thread may call it.
    static QString text_in(const QString& lang, const QString& key, const QStringList& values);

private:
    static QString _current_lang;
};

// Shortcut every caller uses.
inline QString _t(const QString& key, const QString& placeholder = QString())
{
    return LanguageManager::t(key, placeholder);
}

// The same for texts with several values, in the current language.
inline QString _tf(const QString& key, const QStringList& values)
{
    return LanguageManager::text_in(LanguageManager::get_language(), key, values);
}

} // namespace kestrova
