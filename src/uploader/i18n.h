#pragma once

#include <QHash>
#include <QString>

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
    static QString t(const QString& key, const QString& placeholder = QString());

private:
    static QString _current_lang;
};

// Shortcut every caller uses.
inline QString _t(const QString& key, const QString& placeholder = QString())
{
    return LanguageManager::t(key, placeholder);
}

} // namespace kestrova
