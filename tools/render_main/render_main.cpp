// Draws the main window's four pages in both languages with sample data, so
// the looks can be checked without a display:
//   QT_QPA_PLATFORM=offscreen kestrova-render-main OUT_DIR
// writes main_{th,en}_{dashboard,upload,system,drive}.png and
// main_{th,en}_upload_full.png (the whole upload page) into OUT_DIR.
#include "ui/main_window.h"
#include "ui/upload_page.h"
#include "uploader/i18n.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTextStream>

#include <cstdio>

namespace {

using namespace kestrova;

// Every action is empty, so nothing the drawn window triggers has any effect; only username
// returns a fixed value.
class SampleController : public MainWindowController
{
public:
    QString username() const override { return QStringLiteral("somchai.p"); }
    void quit() override {}
    void logout() override {}
    void fetch_projects_from_web() override {}
    void refresh_dashboard_stats() override {}
    void browse_folder() override {}
    void process_once() override {}
    void start_auto() override {}
    void stop_auto() override {}
    void create_project_dialog() override {}
    void open_google_drive_sync() override {}
};

// Index 0 of the project list is the placeholder and index 1 is a project whose slug rides as item
// data, so selecting 1 shows a chosen project.
void fill_sample_data(MainWindow& win)
{
    win.cmb_project_slug->addItem(_t(QStringLiteral("select_project")));
    win.cmb_project_slug->addItem(QStringLiteral("Wedding Nok & Tee  (128 ") + _t(QStringLiteral("completed")) +
                                      QStringLiteral(")"),
                                  QStringLiteral("wedding-nok-tee"));
    win.cmb_project_slug->setCurrentIndex(1);
    win.txt_folder->setText(QStringLiteral("/home/somchai/Pictures/ready"));
    win.set_status(_t(QStringLiteral("watching")), ui_main::YELLOW);
    win.set_progress(29, 100);
    win.set_current_file(QStringLiteral("IMG_0412.JPG"));
    win.update_counters(
        {{QStringLiteral("queued"), 12}, {QStringLiteral("uploaded"), 128}, {QStringLiteral("failed"), 0}});
    win.set_auto_running(true);
    // Forty lines make the log overflow its card. The minute is padded to two digits and the file
    // number to four, so i = 5 gives [14:05:07] and IMG_0378.JPG.
    for (int i = 0; i < 40; ++i)
        win.append_log(QStringLiteral("[14:%1:07] ✅ อัพโหลดสำเร็จ: IMG_%2.JPG (1.4 วิ)")
                           .arg(i, 2, 10, QLatin1Char('0'))
                           .arg(373 + i, 4, 10, QLatin1Char('0')));

    const Config stats = {{"projectCount", 7}, {"totalBytes", 1610612736LL}};
    const Config me = {{"display_name", "Somchai P."},
                       {"username", "somchai.p"},
                       {"level", 3},
                       {"role", "customer"},
                       {"ai_used", 12},
                       {"ai_remaining", 28},
                       {"ai_limit", 40},
                       {"storage_limit_mb", 10240}};
    const Config sub = {{"subscription", {{"end_at", "2026-03-31T23:59:59Z"}}}};
    // The same stats and me records feed both the dashboard and the system overview.
    win.update_dashboard_stats(stats, me);
    win.update_system_overview(stats, me, sub, true);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Checked after QApplication is built, since its constructor removes Qt's own options from
    // argv and lowers argc.
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrova-render-main OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the directory and any parents; a failure here shows up later as a failed save.
    QDir().mkpath(out.path());

    // (stack index, button index, name) in sidebar order.
    const struct
    {
        int stack_idx;
        int btn_idx;
        const char* name;
    } pages[] = {{0, 0, "dashboard"}, {1, 1, "upload"}, {3, 2, "drive"}, {2, 3, "system"}};

    SampleController ctrl;
    // The language is set before each window is built, so labels made in the constructor come out
    // in that language.
    for (const char* lang : {"th", "en"}) {
        LanguageManager::set_language(QString::fromLatin1(lang));
        MainWindow win(&ctrl);
        win._switch_lang(QString::fromLatin1(lang));
        fill_sample_data(win);
        // Shown before grabbing so the layout is done; processEvents below lets each page switch
        // settle first.
        win.show();
        for (const auto& page : pages) {
            win._switch_page(page.stack_idx, page.btn_idx);
            app.processEvents();
            const QString path = out.filePath(
                QStringLiteral("main_%1_%2.png").arg(QString::fromLatin1(lang), QString::fromLatin1(page.name)));
            // The first failed save ends the run with 1, leaving the remaining pictures unwritten.
            if (!win.grab().save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            QTextStream(stdout) << path << '\n';
        }
        // The upload page is taller than the window: its whole content, log card included.
        const QString full = out.filePath(QStringLiteral("main_%1_upload_full.png").arg(QString::fromLatin1(lang)));
        // Grabbing the upload page's inner widget draws it at its own full height instead of
        // clipped to the window.
        if (!win.upload_page()->widget()->grab().save(full)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(full));
            return 1;
        }
        QTextStream(stdout) << full << '\n';
    }
    return 0;
}
