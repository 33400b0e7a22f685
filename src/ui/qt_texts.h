#pragma once

#include <QTranslator>

namespace kestrova {

// Qt's own texts that the program's dialogs show (the standard buttons of
// message boxes and input dialogs, the folder dialog, the edit menus of text
// fields) in the catalogue's current language. Qt ships no Thai translation of
// them, so without this a Thai dialog would offer "OK" and "Cancel". English
// is left to Qt's own texts. Install it once on the application.
class QtTexts : public QTranslator
{
    Q_OBJECT

public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source_text, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

} // namespace kestrova
