// Renders every window and dialog to PNG in Thai and English, so anyone can
// look at the interface without a display.
// Usage: kestrova-render-ui <output directory>
#include "render_support.h"

#include "text/i18n.h"
#include "ui/qt_texts.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Pictures never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    kestrova::QtTexts qt_texts;
    app.installTranslator(&qt_texts);
    // Checked after QApplication, which strips Qt's own options from argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath of "." creates the output directory itself along with any parents.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // Collected once; each draw runs again per language, so texts come out in the language set at
    // that moment.
    std::vector<kestrova::render::Picture> pictures = kestrova::render::login_pictures();
    for (auto& picture : kestrova::render::main_pictures())
        pictures.push_back(std::move(picture));
    for (auto& picture : kestrova::render::dialog_pictures())
        pictures.push_back(std::move(picture));

    int failures = 0;
    for (const QString& lang : {QStringLiteral("th"), QStringLiteral("en")}) {
        kestrova::LanguageManager::set_language(lang);
        for (const auto& picture : pictures) {
            // The name is stem, underscore, language, so login gives login_th.png and
            // login_en.png.
            const QString file = out.filePath(picture.name % QLatin1Char('_') % lang % QStringLiteral(".png"));
            if (picture.draw().save(file)) {
                std::printf("%s\n", qUtf8Printable(file));
            } else {
                std::fprintf(stderr, "could not write %s\n", qUtf8Printable(file));
                // A failed save is counted and the loop keeps going; any failure makes the exit
                // status 1.
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
