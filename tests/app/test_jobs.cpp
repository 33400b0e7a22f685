// "Upload Now", the checks before a run, the duplicate check and its dialog,
// and stopping a one-off run.

#include "app_fixture.h"
#include "delivery/project_names.h"
#include "jpeg_fixture.h"
#include "run/processor.h"
#include "text/i18n.h"
#include "ui/choices.h"
#include "ui/main_window.h"
#include "ui/upload_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Takes the list by value, so sorting never touches the caller's copy; used where the order photos
// reach the service is not what is being checked.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The file names of the uploads the stand-in received for `slug`, in order.
QStringList sent_names(const QString& slug)
{
    // Gathers every part's filename from every recorded request to this slug's upload path, in
    // request order, so a photo sent twice shows up twice.
    QStringList names;
    // Built from the slug exactly as given, with no escaping; the same string form is passed to
    // add_fault elsewhere in the file.
    const std::string path = "/api/projects/" + slug.toStdString() + "/upload";
    for (const auto& request : service().requests()) {
        if (request.path == path) {
            for (const auto& part : request.parts)
                names << QString::fromStdString(part.filename);
        }
    }
    return names;
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal only to
// empty content.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists plain files only, sorted by name, so subfolders and the entries "." and ".." never appear.
QStringList local_names(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A snapshot of whether Upload Now, Start and Stop can be pressed, read at one moment.
struct ButtonState
{
    bool process_once, start, stop;
};

ButtonState buttons(AppUnderTest& app)
{
    MainWindow* w = app.c().main_window();
    return {w->btn_process_once->isEnabled(), w->btn_start->isEnabled(), w->btn_stop->isEnabled()};
}

// "Idle" means Upload Now and Start can be pressed and Stop cannot; any run, watch or preparation
// under way breaks one of the three.
bool idle_buttons(AppUnderTest& app)
{
    const ButtonState b = buttons(app);
    return b.process_once && b.start && !b.stop;
}

// A new project holding a.jpg, the photo folder holding a.jpg and b.jpg, and
// the project detail held `delay_ms` by the stand-in. Returns the slug.
QString with_a_slow_duplicate(AppUnderTest& app, int delay_ms)
{
    // a.jpg is both seeded on the project and written locally, so the run meets one duplicate;
    // b.jpg is new.
    const QString slug = app.use_new_project();
    app.seed_project(slug, {QStringLiteral("a.jpg")});
    app.write_photo(QStringLiteral("a.jpg"));
    app.write_photo(QStringLiteral("b.jpg"));
    app.set_folder(app.folder());
    // The delay goes on the project detail path, not the upload path, so it holds the names check
    // that comes before any upload.
    devservice::Fault slow;
    slow.delay_ms = delay_ms;
    service().add_fault("/api/projects/" + slug.toStdString(), slow);
    // Clearing the recorded requests last means later counts see only what the run itself sends.
    service().clear_requests();
    return slug;
}

// Writes `content` into `path` in `pieces` pieces, one every 100 ms, the
// first at once: a photo coming in from a card reader.
class PieceWriter
{
public:
    // Each piece is size / pieces + 1 bytes: 1,000,000 bytes in 1000 pieces gives 1001-byte
    // pieces, about 999 writes and roughly 100 s at one write per 100 ms.
    PieceWriter(const QString& path, const QByteArray& content, int pieces)
        : _path(path)
        , _content(content)
        , _piece(content.size() / pieces + 1)
    {
        // The first piece lands before the timer starts, so the file already exists when the
        // constructor returns.
        write_next();
        _timer.setInterval(100);
        QObject::connect(&_timer, &QTimer::timeout, [this] { write_next(); });
        _timer.start();
    }
    // True once every byte has been appended; the timer stops on the next tick after that.
    bool done() const { return _written >= _content.size(); }

private:
    // Opens the file in append mode on every tick, so the file grows in place; a failed open
    // writes nothing and the same piece is tried again on the next tick.
    void write_next()
    {
        if (done()) {
            _timer.stop();
            return;
        }
        QFile file(_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            _written += int(file.write(_content.mid(_written, _piece)));
    }

    QString _path;
    QByteArray _content;
    int _piece;
    int _written = 0;
    // Owned by the writer, so destroying the writer stops the timer and no further pieces are
    // written.
    QTimer _timer;
};

// Compared with status_color(): green for a finished run, yellow for nothing to do or preparation,
// red for a failure or a stop.
const QString GREEN = QStringLiteral("#22c55e");
const QString YELLOW = QStringLiteral("#f59e0b");
const QString RED = QStringLiteral("#ef4444");

} // namespace

// Each slot builds its own AppUnderTest, and the shared service keeps faults and requests across
// slots, which is why init and clear_requests reset them.
class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    // Several slots switch the language or add faults; resetting both here keeps one slot from
    // leaking into the next.
    void init()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        service().clear_faults();
    }

    // The folder holds three images, a text file and a dot-named JPEG; only a.jpg, B.JPEG and
    // c.png are expected on the project, so the extension check ignores case and hidden names are
    // left out.
    void uploadNowSendsTheFolder()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        const QString a = app.write_photo(QStringLiteral("a.jpg"), 3000);
        const QString b = app.write_photo(QStringLiteral("B.JPEG"), 5000);
        const QString c = app.write_photo(QStringLiteral("c.png"), 7000);
        app.write_photo(QStringLiteral("notes.txt"));
        app.write_photo(QStringLiteral(".hidden.jpg"));
        app.set_folder(app.folder());
        // The first upload waits a moment, so the run is seen while it goes.
        devservice::Fault slow;
        slow.delay_ms = 1000;
        // The trailing 1 limits the delay to the first upload request only, which keeps the run in
        // progress long enough for run_under_way() and the button states to be observed without
        // slowing the other two uploads.
        service().add_fault("/api/projects/" + slug.toStdString() + "/upload", slow, 1);

        app->main_window()->btn_process_once->click();
        // QTRY_VERIFY keeps turning the event loop until the run is reported under way, since
        // process_once hands the work off rather than finishing it before returning.
        QTRY_VERIFY(app->run_under_way());
        QVERIFY(!app->main_window()->btn_process_once->isEnabled());
        QVERIFY(app->main_window()->btn_stop->isEnabled());
        QVERIFY(app.wait_idle());

        // project_files is compared against a sorted list; "B.JPEG" sorts ahead of "a.jpg" because
        // upper-case letters come first in the plain string order.
        QCOMPARE(app.project_files(slug),
                 sorted({QStringLiteral("B.JPEG"), QStringLiteral("a.jpg"), QStringLiteral("c.png")}));
        for (const QString& path : {a, b, c}) {
            QCOMPARE(app.project_file(slug, QFileInfo(path).fileName()), read_file(path));
            QCOMPARE(app.manifest_status(path), QStringLiteral("uploaded"));
        }
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓"));
        QCOMPARE(app.status_color(), GREEN);
        QVERIFY(idle_buttons(app));

        // The worker's reports reached the page.
        MainWindow* w = app->main_window();
        // The uploaded counter label keeps its number in the "value" property, not in its text, so
        // that is what is read.
        QCOMPARE(w->upload_page()->lbl_uploaded->property("value").toString(), QStringLiteral("3"));
        QCOMPARE(w->upload_page()->progress->value(), 100);
        QVERIFY(w->upload_page()->txt_log->toPlainText().contains(QStringLiteral("✅")));
        // The run is over: no file is being sent, and no time is left to tell.
        QCOMPARE(w->upload_page()->lbl_current_file->text(), QString());
        // The project list counts the new photos without a press of Refresh List,
        // and the run's own outcome stays on the status line.
        QVERIFY(app.settle());
        // findData looks the entry up by slug; its text carries the count of completed photos,
        // three here, refreshed without calling fetch_projects_from_web.
        const int entry = w->cmb_project_slug->findData(slug);
        QCOMPARE(w->cmb_project_slug->itemText(entry), QStringLiteral("Project %1  (3 Completed)").arg(slug));
        QCOMPARE(w->cmb_project_slug->currentIndex(), entry);
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓"));

        // Scans the activity log for the scan_complete event; "found" must be 3, the two non-image
        // files not counted.
        bool scanned = false;
        for (const Config& event : app.log_events()) {
            if (event["event"] == "scan_complete") {
                QCOMPARE(event["found"], 3);
                scanned = true;
            }
        }
        QVERIFY(scanned);
        // The folder is kept for the next start, as Start Watch keeps it.
        QCOMPARE(load_config(QStringLiteral("default"))["output_folder"], app.folder().toStdString());
    }

    // Two rows: a fixed long edge of 2000 px, and ORIGINAL, where the file must arrive byte for
    // byte.
    void uploadNowSendsPhotosAtTheChosenSize_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("long_edge"); // of the large photo on the service; 0: the file itself
        QTest::newRow("2000") << QStringLiteral("2000") << 2000;
        QTest::newRow("ORIGINAL") << QStringLiteral("ORIGINAL") << 0;
    }

    void uploadNowSendsPhotosAtTheChosenSize()
    {
        QFETCH(QString, size);
        QFETCH(int, long_edge);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        // 2400×1600 is larger than 2000 px on its long edge, so only this photo is resized; the 6
        // is a metadata value written into the photo.
        const QString large = app.write_camera_photo(QStringLiteral("IMG_0412.JPG"), QSize(2400, 1600), 6);
        // 1200×800 is already under 2000 px, so in both rows this photo arrives unchanged.
        const QString small = app.write_camera_photo(QStringLiteral("IMG_0413.JPG"), QSize(1200, 800), 8);
        app.set_folder(app.folder());
        // choose_value selects the combo entry whose value equals the row's size string and fails
        // if there is none.
        QVERIFY(choose_value(app->main_window()->upload_page()->cmb_size, size));

        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓"));
        QCOMPARE(app.project_file(slug, QStringLiteral("IMG_0413.JPG")), read_file(small));
        const QByteArray held = app.project_file(slug, QStringLiteral("IMG_0412.JPG"));
        const QString log = app->main_window()->upload_page()->txt_log->toPlainText();
        if (long_edge == 0) {
            QCOMPARE(held, read_file(large));
            QVERIFY(log.contains(QStringLiteral("✅ Uploaded: IMG_0412.JPG")));
        } else {
            QBuffer buffer;
            buffer.setData(held);
            QImageReader reader(&buffer, "jpeg");
            // The long edge becomes 2000 and the short edge keeps the ratio: 1600 × 2000 / 2400 =
            // 1333.3, held as 1333.
            QCOMPARE(reader.size(), QSize(2000, 1333));
            // The value 6 written into the camera photo must still be in the resized copy, which
            // the reader reports as a 90° rotation.
            QCOMPARE(reader.transformation(), QImageIOHandler::TransformationRotate90);
            // Takes the first APP1 segment with an Exif header in the copy and reads two tag
            // values from it, proving the metadata was carried over rather than dropped.
            const QByteArray exif = segments_of(held, 0xE1, "Exif").at(0).payload;
            QCOMPARE(exif_tag(exif, 0x0112).toInt(), 6);
            QCOMPARE(exif_tag(exif, 0x9003).toByteArray(), QByteArray("2024:05:18 14:03:27"));
            // The log line for a resized photo names the new edge and both sizes in MB with one
            // decimal.
            QVERIFY(log.contains(QRegularExpression(
                QStringLiteral("✅ Uploaded: IMG_0412.JPG · 2000 px · \\d+\\.\\d MB of \\d+\\.\\d MB"))));
        }
        // No copy is left behind.
        QCOMPARE(QDir(app.home() + QStringLiteral("/LumivueUploader/tmp/default"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // The choice is kept for the next start.
        app->save_and_close();
        // The size is saved only through save_and_close, and the saved text is the row's value
        // itself.
        QCOMPARE(load_config(QStringLiteral("default"))["photo_size"], size.toStdString());
    }

    // Each run's log lines are in the language the window spoke when it started;
    // lines already in the log stay as they were written.
    void theLogSpeaksTheLanguageOfItsRun()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.set_folder(app.folder());
        QPlainTextEdit* log = app->main_window()->upload_page()->txt_log;

        app->process_once();
        QVERIFY(app.wait_idle());
        const QStringList english = log->toPlainText().split(QLatin1Char('\n'));
        // Two upload lines and one summary line, and no others.
        QCOMPARE(english.size(), 3);
        const QRegularExpression sent(
            QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ✅ Uploaded: [ab]\\.jpg( \\(\\d+\\.\\d s\\))?$"));
        QVERIFY2(sent.match(english[0]).hasMatch(), qPrintable(english[0]));
        QVERIFY2(sent.match(english[1]).hasMatch(), qPrintable(english[1]));
        QVERIFY2(english[2].endsWith(QStringLiteral("] ✅ Summary: all uploaded, 2/2 files")), qPrintable(english[2]));

        // Switching to Thai must not rewrite lines already in the log.
        app->main_window()->_switch_lang(QStringLiteral("th"));
        QVERIFY(app.settle());
        QCOMPARE(log->toPlainText().split(QLatin1Char('\n')), english);

        // New photos only, so no duplicate question comes up.
        QVERIFY(QFile::remove(app.folder() + QStringLiteral("/a.jpg")));
        QVERIFY(QFile::remove(app.folder() + QStringLiteral("/b.jpg")));
        app.write_photo(QStringLiteral("c.jpg"));
        app.write_photo(QStringLiteral("d.jpg"));
        app->process_once();
        QVERIFY(app.wait_idle());
        const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
        // The three English lines stay at the top, untouched by the language switch or by the
        // second run.
        QCOMPARE(lines.mid(0, 3), english);
        // Seven lines: the three old ones, one line tidying the two removed photos, two upload
        // lines and the Thai summary.
        QCOMPARE(lines.size(), 7);
        // The run tidies the rows of the two photos that are gone, and says so in Thai too.
        QVERIFY2(
            lines[3].endsWith(QStringLiteral("] 🧹 ล้างรายการเก่า 2 รายการ "
                                             "(ไฟล์ไม่อยู่แล้ว)")),
            qPrintable(lines[3]));
        QVERIFY2(lines[6].endsWith(QStringLiteral("] ✅ สรุป: อัพโหลดสำเร็จทั้งหมด 2/2 ไฟล์")), qPrintable(lines[6]));
        QCOMPARE(app.status_text(), QStringLiteral("เสร็จสิ้น ✓"));
        // Sets English again here as well as in init, so the rest of this slot's teardown runs in
        // English.
        LanguageManager::set_language(QStringLiteral("en"));
    }

    // A 500 answer with a JSON error body to every upload of this project, since the fault is
    // added without a count.
    void aRefusedUploadIsReported()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        devservice::Fault refused;
        refused.status = 500;
        refused.body = R"({"error":"disk full"})";
        service().add_fault("/api/projects/" + slug.toStdString() + "/upload", refused);

        app->process_once();
        QVERIFY(app.wait_idle());
        MainWindow* w = app->main_window();
        QCOMPARE(w->upload_page()->lbl_failed->property("value").toString(), QStringLiteral("1"));
        // The failure reason in the log carries the HTTP status.
        QVERIFY(w->upload_page()->txt_log->toPlainText().contains(QStringLiteral("HTTP 500")));
        QVERIFY(app.project_files(slug).isEmpty());
        // One failure alone gives a red "Finished — 1 failed" rather than "Completed".
        QCOMPARE(app.status_text(), QStringLiteral("Finished — 1 failed"));
        QCOMPARE(app.status_color(), RED);
    }

    // The program does not ask about its own uploads, nor send them twice:
    // not when the same folder goes again, not after a restart, and Rename
    // makes no copy of a photo that is on the service already.
    void photosSentEarlierAreNeitherAskedAboutNorSentAgain()
    {
        // a.jpg and b.jpg are sent once here; every later check counts on each staying at one
        // send.
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"), 3000);
        const QString b = app.write_photo(QStringLiteral("b.jpg"), 4000);
        app.set_folder(app.folder());
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(app.project_files(slug), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));

        // Unchanged: no question, nothing sent, and the log says so once.
        ModalScript none;
        // The second run over the unchanged folder must open no dialog and send nothing.
        app->process_once();
        QVERIFY(app.wait_idle());
        QVERIFY(none.seen.isEmpty() && none.unexpected.isEmpty());
        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("a.jpg"), 1}, {QStringLiteral("b.jpg"), 1}}));
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓ — 2 already sent earlier"));
        QCOMPARE(app.status_color(), GREEN);
        const QString log = app->main_window()->upload_page()->txt_log->toPlainText();
        // The "already sent" note appears once per run, not once per photo.
        QCOMPARE(log.count(QStringLiteral("☁ Already sent earlier, not sent again: 2")), 1);
        QVERIFY(log.endsWith(QStringLiteral("] ✅ Summary: 0/2 files uploaded / 2 already sent earlier")));

        // After a restart, watching the folder: the same.
        app.restart();
        // After restart the project and folder are set again, since only what the program saved
        // survives.
        QVERIFY(app.start());
        app.choose_project(slug);
        app.set_folder(app.folder());
        // Watching the folder must treat the earlier uploads the same way as Upload Now does.
        app->start_auto();
        QVERIFY(app.wait_idle());
        QVERIFY(none.seen.isEmpty() && none.unexpected.isEmpty());
        QCOMPARE(sent_counts(slug).value(QStringLiteral("a.jpg")), 1);
        QCOMPARE(sent_counts(slug).value(QStringLiteral("b.jpg")), 1);
        app->stop_auto();

        // A photo written again is a real conflict; Rename sends it alone, under
        // a new name, without a copy in the folder.
        app.write_photo(QStringLiteral("b.jpg"), 5000);
        // b.jpg is written again at a new size while c.jpg is new, so b.jpg alone is a real
        // conflict.
        app.write_photo(QStringLiteral("c.jpg"), 6000);
        QStringList listed;
        ModalScript script;
        // Reads every item in the dialog's list, then presses the button whose text is the
        // catalogue entry for rename.
        script.then([&listed](QWidget* dialog) {
            auto* list = dialog->findChild<QListWidget*>();
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
            ModalScript::click(_t(QStringLiteral("rename")))(dialog);
        });
        app->process_once();
        QVERIFY(app.wait_idle());
        // Only b.jpg is listed: a.jpg is unchanged and c.jpg is new, so neither is asked about.
        QCOMPARE(listed, QStringList{QStringLiteral("• b.jpg")});
        QCOMPARE(local_names(app.folder()),
                 (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
        // b.jpg is already on the project, so Rename sends the rewritten b.jpg as b-1.jpg with the
        // new content.
        QCOMPARE(app.project_file(slug, QStringLiteral("b-1.jpg")), read_file(b));
        QCOMPARE(sent_counts(slug).value(QStringLiteral("a.jpg")), 1);
        // The status counts two sent (b-1.jpg and c.jpg) and one already sent (a.jpg).
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓ — 2 sent · 1 already sent earlier"));
    }

    // Upload Now pressed while a photo is still being copied in: the photo
    // goes once it is written to the end, within the same upload, whole.
    void uploadNowWaitsForAPhotoStillBeingWritten()
    {
        // A quiet time well beyond the pauses between the pieces.
        AppUnderTest app(Config{{"debounce_seconds", 2.0}});
        // debounce_seconds of 2.0 is longer than the 100 ms between pieces, so the photo never
        // looks finished before its last piece.
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("earlier.jpg"));
        app.set_folder(app.folder());
        QTemporaryDir elsewhere;
        // The photo is first written in another folder only to get its full bytes; the copy in the
        // watched folder is then built piece by piece.
        const QByteArray whole = read_file(app.write_photo(QStringLiteral("card.jpg"), 300000, elsewhere.path()));
        const QString card = QDir(app.folder()).filePath(QStringLiteral("card.jpg"));
        // 20 pieces at one per 100 ms, the first at once, so the last arrives within about two
        // seconds.
        PieceWriter writer(card, whole, 20);

        ModalScript none;
        app->process_once();
        // Waits up to 20 s for the writer to finish before waiting for the run to end, so the run
        // must still be open when the last piece lands.
        QTRY_VERIFY_WITH_TIMEOUT(writer.done(), 20000);
        QVERIFY(app.wait_idle());

        QCOMPARE(sent_counts(slug),
                 (QMap<QString, int>{{QStringLiteral("card.jpg"), 1}, {QStringLiteral("earlier.jpg"), 1}}));
        // The whole file must arrive, not whatever part existed when Upload Now was pressed.
        QCOMPARE(app.project_file(slug, QStringLiteral("card.jpg")), whole);
        QVERIFY(none.seen.isEmpty() && none.unexpected.isEmpty());
        QVERIFY(app->main_window()->upload_page()->txt_log->toPlainText().contains(
            QStringLiteral("⏳ Still being written, sent once finished: card.jpg")));
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓"));
        QVERIFY(idle_buttons(app));
    }

    // A photo still being written when the wait runs out is named and not sent.
    void aPhotoStillBeingWrittenWhenTheWaitEndsIsNotSent()
    {
        // The same two-second quiet time as above; the difference is the shorter wait for
        // unfinished photos set below.
        AppUnderTest app(Config{{"debounce_seconds", 2.0}});
        QVERIFY(app.start());
        AppController::Intervals intervals = app->intervals();
        // 1500 ms for unfinished photos, against the roughly 100 s the writer below needs, so the
        // wait always runs out first.
        intervals.unfinished_wait_ms = 1500;
        app->set_intervals(intervals);
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("earlier.jpg"));
        app.set_folder(app.folder());
        const QString endless = QDir(app.folder()).filePath(QStringLiteral("endless.jpg"));
        PieceWriter writer(endless, QByteArray(1000000, 'x'), 1000);

        app->process_once();
        // Right after process_once the run is already busy, so the buttons are not idle.
        QVERIFY(!idle_buttons(app));
        QVERIFY(app.wait_idle());
        // The writer is still going when the run ends, so the run gave up on the photo rather than
        // waiting for it.
        QVERIFY(!writer.done());

        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("earlier.jpg"), 1}}));
        const QString log = app->main_window()->upload_page()->txt_log->toPlainText();
        QVERIFY(log.contains(QStringLiteral("⏳ Still being written when the upload ended, not sent: endless.jpg")));
        QVERIFY(log.endsWith(QStringLiteral("] ⚠️ Summary: 1/2 files uploaded / 1 still being written")));
        QCOMPARE(app.status_text(), QStringLiteral("Finished — 1 sent · 1 still being written"));
        // A photo left behind counts against the run: the status is red even though the other
        // photo went.
        QCOMPARE(app.status_color(), RED);
        QVERIFY(idle_buttons(app));
        // The activity log must record the photo with the result still_being_written under its
        // full path.
        bool recorded = false;
        for (const Config& event : app.log_events()) {
            recorded = recorded || (event.value("event", "") == "photo_result" &&
                                    event.value("result", "") == "still_being_written" &&
                                    event.value("file", "") == endless.toStdString());
        }
        QVERIFY(recorded);
    }

    // A photo deleted while it is still being written (a reject thrown away
    // during the copy) fails on its own, without the upload waiting out its
    // wait, and the others go.
    void aPhotoDeletedWhileBeingWrittenFailsAlone()
    {
        AppUnderTest app(Config{{"debounce_seconds", 2.0}});
        QVERIFY(app.start());
        // Far beyond the time the fixture waits for the upload to end.
        AppController::Intervals intervals = app->intervals();
        // Ten minutes for unfinished photos, so the run can end in time only if the deleted photo
        // fails at once.
        intervals.unfinished_wait_ms = 600000;
        app->set_intervals(intervals);
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("earlier.jpg"));
        app.set_folder(app.folder());
        const QString reject = QDir(app.folder()).filePath(QStringLiteral("reject.jpg"));
        // Held in a unique_ptr so it can be destroyed before the file is removed.
        auto writer = std::make_unique<PieceWriter>(reject, QByteArray(1000000, 'x'), 1000);

        app->process_once();
        // Waits until the run has noticed the photo is still being written before deleting it.
        QTRY_VERIFY_WITH_TIMEOUT(app->main_window()->upload_page()->txt_log->toPlainText().contains(
                                     QStringLiteral("⏳ Still being written, sent once finished: reject.jpg")),
                                 20000);
        // Destroying the writer stops its timer first; otherwise the next tick's append would
        // create the file again after the removal.
        writer.reset();
        QVERIFY(QFile::remove(reject));
        QVERIFY(app.wait_idle());

        QCOMPARE(sent_counts(slug), (QMap<QString, int>{{QStringLiteral("earlier.jpg"), 1}}));
        const QString log = app->main_window()->upload_page()->txt_log->toPlainText();
        // The missing file is reported exactly once.
        QCOMPARE(log.count(QStringLiteral("[error] file not found: reject.jpg")), 1);
        QVERIFY2(log.endsWith(QStringLiteral("] ⚠️ Summary: 1/2 files uploaded / 1 failed")), qPrintable(log));
        QCOMPARE(app.status_text(), QStringLiteral("Finished — 1 sent · 1 failed"));
        QCOMPARE(app.status_color(), RED);
        QVERIFY(idle_buttons(app));
        // Joins result and reason from the last photo_result for the deleted photo, giving "failed
        // file not found".
        QString reason;
        for (const Config& event : app.log_events()) {
            if (event.value("event", "") == "photo_result" && event.value("file", "") == reject.toStdString())
                reason = QString::fromStdString(event.value("result", "") + " " + event.value("reason", ""));
        }
        QCOMPARE(reason, QStringLiteral("failed file not found"));
    }

    // A card copied with its folders: with "Include subfolders" every photo
    // goes, and two of the same name do not replace each other; without, the
    // user learns why nothing went.
    void aCardWithItsFolders_data()
    {
        // One row turns Include subfolders on and one turns it off; the folder layout is the same.
        QTest::addColumn<bool>("subfolders");
        QTest::newRow("subfolders included") << true;
        QTest::newRow("subfolders left out") << false;
    }
    void aCardWithItsFolders()
    {
        QFETCH(bool, subfolders);
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        QDir folder(app.folder());
        // Two camera folders and one dot-named folder, each with a photo; the dot-named folder is
        // never counted.
        for (const char* sub : {"100CANON", "101CANON", ".thumbnails"})
            QVERIFY(folder.mkpath(QString::fromLatin1(sub)));
        // Both camera folders hold a photo named IMG_0001.JPG with different sizes, so their
        // contents differ.
        const QString first =
            app.write_photo(QStringLiteral("IMG_0001.JPG"), 3000, folder.filePath(QStringLiteral("100CANON")));
        const QString second =
            app.write_photo(QStringLiteral("IMG_0001.JPG"), 4000, folder.filePath(QStringLiteral("101CANON")));
        app.write_photo(QStringLiteral("IMG_0002.JPG"), 5000, folder.filePath(QStringLiteral(".thumbnails")));
        app.set_folder(app.folder());
        app->main_window()->upload_page()->chk_include_subfolders->setChecked(subfolders);

        ModalScript none;
        app->process_once();
        QVERIFY(app.wait_idle());
        QVERIFY(none.seen.isEmpty() && none.unexpected.isEmpty());
        const QString log = app->main_window()->upload_page()->txt_log->toPlainText();
        const QString left_out =
            QStringLiteral("📁 Photos in subfolders are not sent: 2 — turn on “Include subfolders”");
        if (subfolders) {
            // Each name gets its subfolder as a prefix, so the two IMG_0001.JPG files land under
            // separate names and neither replaces the other.
            QCOMPARE(app.project_files(slug),
                     (QStringList{QStringLiteral("100CANON_IMG_0001.JPG"), QStringLiteral("101CANON_IMG_0001.JPG")}));
            QCOMPARE(app.project_file(slug, QStringLiteral("100CANON_IMG_0001.JPG")), read_file(first));
            QCOMPARE(app.project_file(slug, QStringLiteral("101CANON_IMG_0001.JPG")), read_file(second));
            QCOMPARE(app.status_text(), QStringLiteral("Completed ✓"));
            QVERIFY(!log.contains(left_out));
        } else {
            QVERIFY(app.project_files(slug).isEmpty());
            // The left-out note is the whole status: it counts two photos, from 100CANON and
            // 101CANON, not the one in .thumbnails.
            QCOMPARE(app.status_text(), left_out);
            QCOMPARE(log.count(left_out), 1);
            // The left-out event is recorded once per run.
            QCOMPARE(app.count_events(QStringLiteral("subfolder_photos_left_out")), 1);
        }
        QVERIFY(idle_buttons(app));
    }

    // Every photo of a run is counted by how it ended, in the summary line,
    // the status and, photo by photo, the activity log that outlives the window.
    void theSummaryCountsEveryPhoto()
    {
        // The first run sends a.jpg, so in the second run it counts as already sent.
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        app->process_once();
        QVERIFY(app.wait_idle());
        // d.jpg is seeded on the project after the first run, so the second run meets it as a
        // duplicate.
        app.seed_project(slug, {QStringLiteral("d.jpg")});
        app.write_photo(QStringLiteral("b.jpg"));
        // The photo written last goes first and meets the refusal.
        const QString c = app.write_photo(QStringLiteral("c.jpg"));
        app.write_photo(QStringLiteral("d.jpg"));
        devservice::Fault refused;
        refused.status = 500;
        refused.body = R"({"error":"disk full"})";
        // Only one upload is refused; it meets c.jpg, written last and sent first.
        service().add_fault("/api/projects/" + slug.toStdString() + "/upload", refused, 1);

        ModalScript script;
        // The one dialog, about d.jpg, is answered with skip.
        script.then(ModalScript::click(_t(QStringLiteral("skip"))));
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(script.seen.size(), 1);
        // The four photos of the second run end four ways: b.jpg sent, c.jpg failed, d.jpg skipped
        // and a.jpg already sent.
        QCOMPARE(app.status_text(),
                 QStringLiteral("Finished — 1 sent · 1 failed · 1 skipped by your choice · 1 already sent earlier"));
        QCOMPARE(app.status_color(), RED);
        const QStringList lines = app->main_window()->upload_page()->txt_log->toPlainText().split(QLatin1Char('\n'));
        QVERIFY2(
            lines.last().endsWith(QStringLiteral(
                "] ⚠️ Summary: 1/4 files uploaded / 1 failed / 1 skipped by your choice / 1 already sent earlier")),
            qPrintable(lines.last()));

        // Keeps the last photo_result per file name; the first run's result for a.jpg is
        // overwritten by the second run's already_sent.
        QMap<QString, QString> results;
        QString reason;
        for (const Config& event : app.log_events()) {
            if (event.value("event", "") != "photo_result")
                continue;
            const QString file = QString::fromStdString(event["file"].get<std::string>());
            results[QFileInfo(file).fileName()] = QString::fromStdString(event["result"].get<std::string>());
            if (file == c)
                reason = QString::fromStdString(event.value("reason", ""));
        }
        QCOMPARE(results, (QMap<QString, QString>{{QStringLiteral("a.jpg"), QStringLiteral("already_sent")},
                                                  {QStringLiteral("b.jpg"), QStringLiteral("sent")},
                                                  {QStringLiteral("c.jpg"), QStringLiteral("failed")},
                                                  {QStringLiteral("d.jpg"), QStringLiteral("skipped")}}));
        // The reason starts with the HTTP status of the refused upload.
        QVERIFY2(reason.startsWith(QStringLiteral("HTTP 500")), qPrintable(reason));
        // One run_summary per run, two runs in all.
        QCOMPARE(app.count_events(QStringLiteral("run_summary")), 2);
    }

    // Each row is a setting that must stop a run before any scan, with the warning's title and
    // text.
    void checksBeforeARun_data()
    {
        QTest::addColumn<QString>("folder"); // "<photos>" = the photo folder
        QTest::addColumn<bool>("choose_project");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString no_folder = QStringLiteral("No folder selected");
        const QString no_folder_msg = QStringLiteral("Please select a source folder first");
        const QString not_found = QStringLiteral("Folder not found");
        // A field holding only spaces counts as no folder at all.
        QTest::newRow("empty folder field") << QStringLiteral("   ") << true << no_folder << no_folder_msg;
        QTest::newRow("no such folder") << QStringLiteral("/nonexistent/photos") << true << not_found
                                        << QStringLiteral("The folder /nonexistent/photos does not exist.");
        // An existing path that is a file is refused with its own message.
        QTest::newRow("a file, not a folder") << QStringLiteral("<photos>/a.jpg") << true << not_found
                                              << QStringLiteral("<photos>/a.jpg is a file, not a folder.");
        // With no project chosen the placeholder entry stays selected, and that alone stops the
        // run.
        QTest::newRow("placeholder project")
            << QStringLiteral("<photos>") << false << QStringLiteral("No project selected")
            << QStringLiteral("Please refresh and select a project to upload to");
    }

    void checksBeforeARun()
    {
        QFETCH(QString, folder);
        QFETCH(bool, choose_project);
        QFETCH(QString, title);
        QFETCH(QString, text);

        AppUnderTest app;
        QVERIFY(app.start());
        if (choose_project)
            app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        // "<photos>" in the row stands for this test's photo folder and is replaced before use, in
        // the folder and in the expected text.
        app.set_folder(folder.replace(QStringLiteral("<photos>"), app.folder()));
        text.replace(QStringLiteral("<photos>"), app.folder());
        const QString status_before = app.status_text();

        // Both Upload Now and Start Watch run the same checks and show the same single warning,
        // answered with OK each time.
        for (const bool watch : {false, true}) {
            ModalScript script;
            script.then(ModalScript::ok());
            if (watch)
                app->start_auto();
            else
                app->process_once();
            QCOMPARE(script.seen.size(), 1);
            QCOMPARE(script.seen[0].title, title);
            QCOMPARE(script.seen[0].text, text);
            QCOMPARE(script.seen[0].icon, QMessageBox::Warning);
            QVERIFY(idle_buttons(app));
            QCOMPARE(app.status_text(), status_before);
            // No worker is created and watching does not start, after either button.
            QVERIFY(!app->worker());
            QVERIFY(!app->watching());
        }
        // Neither attempt reaches the scan.
        QCOMPARE(app.count_events(QStringLiteral("scan_complete")), 0);
    }

    // A folder with no image files ends before any worker is created.
    void aFolderWithoutImagesStartsNoWorker()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        app.use_new_project();
        app.write_photo(QStringLiteral("readme.txt"));
        app.set_folder(app.folder());
        app->process_once();
        QVERIFY(app.wait_idle());
        QVERIFY(!app->worker());
        QCOMPARE(app.status_text(), QStringLiteral("No photos (.jpg, .jpeg, .png) found in the folder"));
        // Nothing to send is yellow, not green or red.
        QCOMPARE(app.status_color(), YELLOW);
        QVERIFY(idle_buttons(app));
        // The last activity event records a scan that found nothing.
        QCOMPARE(app.log_events().last()["found"], 0);
    }

    // a.jpg and b.jpg are seeded and written locally, so two duplicates are shown; c.jpg is new.
    void duplicateDialogShowsTheDuplicates()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.write_photo(QStringLiteral("c.jpg"));
        app.set_folder(app.folder());
        // The dialog is opened in Thai; init sets English again for the next slot.
        LanguageManager::set_language(QStringLiteral("th"));

        QStringList labels, items, button_texts;
        QString object_names, sheet;
        QSize size;
        QMargins margins;
        ModalScript script;
        // Records the dialog's size, style sheet, margins, three labels found by name, list items
        // and buttons, then presses skip.
        script.then([&](QWidget* dialog) {
            size = dialog->size();
            sheet = dialog->styleSheet();
            margins = dialog->layout()->contentsMargins();
            for (const char* name : {"title", "subtitle", "desc"})
                labels << dialog->findChild<QLabel*>(QString::fromLatin1(name))->text();
            auto* list = dialog->findChild<QListWidget*>();
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                button_texts << button->text();
                // Joins every button's object name with a ';' after each, so ";;primary;" means
                // only the third button is named primary.
                object_names += button->objectName() + QLatin1Char(';');
            }
            ModalScript::click(_t(QStringLiteral("skip")))(dialog);
        });
        app->process_once();
        QVERIFY(app.wait_idle());

        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].title, QStringLiteral("พบไฟล์ซ้ำ"));
        // The dialog opens at a fixed 720×560.
        QCOMPARE(size, QSize(720, 560));
        QCOMPARE(margins, QMargins(30, 28, 30, 24));
        // The heading and the question once each, then what each answer does.
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("โปรเจกต์นี้มีรูปชื่อเดียวกันอยู่แล้ว 2 รูป"), QStringLiteral("ต้องการทำอย่างไร?"),
                              QStringLiteral("เปลี่ยนชื่อ = ส่งด้วยชื่อใหม่, ข้ามไฟล์ซ้ำ = ไม่ส่งรูปเหล่านี้, "
                                             "ทับไฟล์เดิม = แทนที่รูปที่มีอยู่แล้ว")}));
        QCOMPARE(items, (QStringList{QStringLiteral("• a.jpg"), QStringLiteral("• b.jpg")}));
        QCOMPARE(button_texts, (QStringList{QStringLiteral("เปลี่ยนชื่อ (เติม -1)"), QStringLiteral("ข้ามไฟล์ซ้ำ"),
                                            QStringLiteral("ทับไฟล์เดิม")}));
        // Overwrite is the third button and the one named primary, which the style sheet styles
        // apart.
        QCOMPARE(object_names, QStringLiteral(";;primary;"));
        QVERIFY(sheet.contains(QStringLiteral("QDialog { background: #111827; color: #f3f4f6; }")));
        QVERIFY(sheet.contains(QStringLiteral("QPushButton#primary { background: #2563eb;")));
        // Skip leaves the two seeded photos as they were and c.jpg joins them, three in all.
        QCOMPARE(app.project_files(slug).size(), 3); // c.jpg joined the two seeded ones
    }

    // Each row gives the project's names, the local photos, the answer, the names the service must
    // receive, the folder afterwards and the status.
    void duplicatesAreResolvedAsTheUserSays_data()
    {
        QTest::addColumn<QStringList>("on_service");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("answer"); // a button's catalogue key, "close", "escape" or "return"
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("local_after");
        QTest::addColumn<QString>("status");

        const QString a = QStringLiteral("a.jpg"), a1 = QStringLiteral("a-1.jpg"), a2 = QStringLiteral("a-2.jpg"),
                      b = QStringLiteral("b.jpg");
        const QString done = QStringLiteral("Completed ✓"), skipped = QStringLiteral("All skipped (duplicates)");
        // A photo left out is not on the service: the run does not claim it is.
        const QString one_skipped = QStringLiteral("Finished — 1 sent · 1 skipped by your choice");
        // The project holds a.jpg and a-1.jpg, so Rename sends the local a.jpg as a-2.jpg, the
        // first free number.
        QTest::newRow("rename past the project's names")
            << QStringList{a, a1} << QStringList{a, b} << QStringLiteral("rename") << QStringList{a2, b}
            << QStringList{a, b} << done;
        // The local a-1.jpg goes under its own name in this same run, so the renamed a.jpg skips
        // past it to a-2.jpg.
        QTest::newRow("rename past a local file") << QStringList{a} << QStringList{a1, a} << QStringLiteral("rename")
                                                  << QStringList{a1, a2} << QStringList{a1, a} << done;
        // Skip leaves a.jpg out and sends b.jpg, and the status says one was skipped rather than
        // calling the run complete.
        QTest::newRow("skip") << QStringList{a} << QStringList{a, b} << QStringLiteral("skip") << QStringList{b}
                              << QStringList{a, b} << one_skipped;
        // When every photo is a skipped duplicate nothing is sent and the status says all were
        // skipped.
        QTest::newRow("skip everything") << QStringList{a} << QStringList{a} << QStringLiteral("skip") << QStringList{}
                                         << QStringList{a} << skipped;
        // Overwrite sends a.jpg under its own name, replacing the project's copy.
        QTest::newRow("overwrite") << QStringList{a} << QStringList{a, b} << QStringLiteral("overwrite")
                                   << QStringList{a, b} << QStringList{a, b} << done;
        // Only Overwrite replaces and only Skip leaves out: a dialog left
        // without a choice keeps both, the photo going under a new name.
        QTest::newRow("dialog closed: keep both") << QStringList{a} << QStringList{a, b} << QStringLiteral("close")
                                                  << QStringList{a1, b} << QStringList{a, b} << done;
        // Escape, like closing the dialog, keeps both: a.jpg goes as a-1.jpg.
        QTest::newRow("Escape: keep both") << QStringList{a} << QStringList{a, b} << QStringLiteral("escape")
                                           << QStringList{a1, b} << QStringList{a, b} << done;
        // Return pressed while the Overwrite button has focus still keeps both rather than
        // overwriting.
        QTest::newRow("Return on Overwrite: keep both")
            << QStringList{a} << QStringList{a, b} << QStringLiteral("return") << QStringList{a1, b}
            << QStringList{a, b} << done;
    }

    void duplicatesAreResolvedAsTheUserSays()
    {
        QFETCH(QStringList, on_service);
        QFETCH(QStringList, local);
        QFETCH(QString, answer);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, local_after);
        QFETCH(QString, status);

        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, on_service);
        for (const QString& name : local)
            app.write_photo(name);
        // The local a.jpg's bytes, taken before the run, to check that the run leaves the file
        // alone and to match what goes under a new name.
        const QByteArray original_a = read_file(QDir(app.folder()).filePath(QStringLiteral("a.jpg")));
        app.set_folder(app.folder());
        // Clears the requests so sent_names sees only this run's uploads, not the seeding.
        service().clear_requests();

        ModalScript script;
        // Maps the answer column onto a dialog action: closing, Escape, Return on the focused
        // Overwrite button, or a click on the button with that catalogue key.
        if (answer == QLatin1String("close")) {
            script.then(ModalScript::cancel());
        } else if (answer == QLatin1String("escape")) {
            script.then([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        } else if (answer == QLatin1String("return")) {
            script.then([](QWidget* dialog) {
                QPushButton* overwrite = dialog->findChild<QPushButton*>(QStringLiteral("primary"));
                overwrite->setFocus();
                QTest::keyClick(overwrite, Qt::Key_Return);
            });
        } else {
            script.then(ModalScript::click(_t(answer)));
        }
        app->process_once();
        QVERIFY(app.wait_idle());

        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.unexpected.isEmpty());
        // Compared sorted, since the order of uploads is not what is checked here.
        QCOMPARE(sorted(sent_names(slug)), sent);
        QCOMPARE(local_names(app.folder()), local_after);
        QCOMPARE(app.status_text(), status);
        QVERIFY(idle_buttons(app));
        // Whatever went under a new name carries the duplicate's content; the
        // duplicate itself stays as it was.
        QCOMPARE(read_file(QDir(app.folder()).filePath(QStringLiteral("a.jpg"))), original_a);
        // For each renamed name that was sent and was not itself a local file, the project holds
        // a.jpg's bytes.
        for (const char* renamed : {"a-1.jpg", "a-2.jpg"}) {
            if (sent.contains(QLatin1String(renamed)) && !local.contains(QLatin1String(renamed)))
                QCOMPARE(app.project_file(slug, QLatin1String(renamed)), original_a);
        }
        // Overwrite leaves the local a.jpg's bytes on the project; any other answer leaves the
        // seeded content there.
        if (answer == QLatin1String("overwrite"))
            QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), original_a);
        else if (on_service.contains(QStringLiteral("a.jpg")))
            QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), QByteArray("already on the service: a.jpg"));
    }

    // The duplicate check and the upload reach the same project whatever its
    // slug holds: a check that read another address would miss the duplicate
    // (or fail) while the photo went to the project all the same.
    void checkAndUploadReachTheSameProject_data()
    {
        // Slugs with a dot, a space, non-ASCII letters and reserved URL characters, each of which
        // the names check and the upload must reach at the same project.
        QTest::addColumn<QString>("stem");
        QTest::newRow("dot inside") << "v1.2";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("space") << "wedding day";
        QTest::newRow("non-ASCII") << "งานแต่ง-é";
        QTest::newRow("reserved characters") << "a?b#c%d";
    }

    void checkAndUploadReachTheSameProject()
    {
        QFETCH(QString, stem);
        AppUnderTest app;
        QVERIFY(app.start());
        // "." and ".." are used as they are (one test owns each); the others get
        // a unique tail.
        const QString slug =
            stem.startsWith(QLatin1Char('.')) && stem.count(QLatin1Char('.')) == stem.size() ? stem : unique_slug(stem);
        // The project is added for the current user, with "Project " and the slug as its title, so
        // it shows up in the fetched list.
        service().add_project(app->current_username().toStdString(), "Project " + slug.toStdString(),
                              slug.toStdString());
        // Fetching then settling fills the project combo before the slug is looked up in it.
        app->fetch_projects_from_web();
        QVERIFY(app.settle());
        QComboBox* combo = app->main_window()->cmb_project_slug;
        combo->setCurrentIndex(combo->findData(slug));
        // findData gives -1 when the slug is missing; requiring an index above 0 rules out both
        // that and the first entry.
        QVERIFY(combo->currentIndex() > 0);
        app.seed_project(slug, {QStringLiteral("a.jpg")});
        // The seeding itself reached the right project before any run starts.
        QCOMPARE(app.project_files(slug), QStringList{QStringLiteral("a.jpg")});
        app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.set_folder(app.folder());

        ModalScript script;
        script.then(ModalScript::click(_t(QStringLiteral("skip"))));
        app->process_once();
        QVERIFY(app.wait_idle());

        // The check found a.jpg in the project the upload then put b.jpg into.
        QCOMPARE(script.seen.size(), 1);
        // The one dialog is the duplicate dialog, proving the names check saw the seeded a.jpg
        // under this slug.
        QCOMPARE(script.seen.first().title, _t(QStringLiteral("duplicate_found")));
        QVERIFY(script.unexpected.isEmpty());
        QCOMPARE(app.project_files(slug), sorted({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        // Skip left the seeded a.jpg as it was, while b.jpg was uploaded beside it.
        QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), QByteArray("already on the service: a.jpg"));
    }

    // Rename sends the photo under a new name: the photographer's folder gets
    // no copies, and what the service held stays as it was.
    void renameSendsUnderANewNameWithoutACopy()
    {
        // The project holds IMG_0001.JPG and IMG_0001-1.JPG, so Rename sends the local photo as
        // IMG_0001-2.JPG.
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001-1.JPG")});
        const QString original = app.write_photo(QStringLiteral("IMG_0001.JPG"), 20000);
        app.set_folder(app.folder());

        ModalScript script;
        script.then(ModalScript::click(_t(QStringLiteral("rename"))));
        app->process_once();
        QVERIFY(app.wait_idle());
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(app.project_file(slug, QStringLiteral("IMG_0001-2.JPG")), read_file(original));
        QCOMPARE(app.project_file(slug, QStringLiteral("IMG_0001.JPG")),
                 QByteArray("already on the service: IMG_0001.JPG"));
        // The folder still holds only the original photo: the new name exists only on the service.
        QCOMPARE(QDir(app.folder()).entryList(QDir::Files), QStringList{QStringLiteral("IMG_0001.JPG")});
    }

    // Two photos of one name from two folders, one of them named like a photo
    // the project holds: each ends on the service under a name of its own, and
    // what the project held is not replaced.
    void sameNamesFromTwoFoldersEachGetANameOfTheirOwn()
    {
        // The first run sends the folder's a.jpg and z.jpg; the second, from the other folder,
        // sends its own a.jpg.
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("a.jpg")});
        QTemporaryDir other;
        // Different sizes give the two a.jpg files different contents, so each can be traced to
        // the name it ends under.
        const QString first = app.write_photo(QStringLiteral("a.jpg"), 100);
        const QString second = app.write_photo(QStringLiteral("a.jpg"), 200, other.path());
        app.write_photo(QStringLiteral("z.jpg"));
        app.set_folder(app.folder());

        ModalScript script;
        // Two answers are queued, one per run, each opening one duplicate dialog.
        script.then(ModalScript::click(_t(QStringLiteral("rename"))))
            .then(ModalScript::click(_t(QStringLiteral("rename"))));
        app->process_once();
        QVERIFY(app.wait_idle());
        app.set_folder(other.path());
        app->process_once();
        QVERIFY(app.wait_idle());
        // The first a.jpg becomes a-1.jpg; the second meets both a.jpg and a-1.jpg on the project
        // and becomes a-2.jpg.
        QCOMPARE(app.project_files(slug), sorted({QStringLiteral("a.jpg"), QStringLiteral("a-1.jpg"),
                                                  QStringLiteral("a-2.jpg"), QStringLiteral("z.jpg")}));
        QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), QByteArray("already on the service: a.jpg"));
        QCOMPARE(app.project_file(slug, QStringLiteral("a-1.jpg")), read_file(first));
        QCOMPARE(app.project_file(slug, QStringLiteral("a-2.jpg")), read_file(second));
    }

    // Ways the project detail request can fail: an error status, a non-JSON page, a dropped
    // connection, or JSON whose photos cannot be read as a list of names.
    void aNamesCheckThatCannotBeMadeReplacesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("not_json");
        QTest::addColumn<bool>("drop");
        // The reason column ends in ")" so the match runs to the closing bracket of the log line;
        // a dropped connection leaves it empty and only the prefix is checked.
        QTest::addColumn<QString>("reason"); // how the log line's reason begins
        const QString unreadable = QStringLiteral("unreadable answer)");
        QTest::newRow("500") << 500 << QByteArray(R"({"error":"boom"})") << false << false
                             << QStringLiteral("HTTP 500)");
        QTest::newRow("404") << 404 << QByteArray(R"({"error":"no such project"})") << false << false
                             << QStringLiteral("HTTP 404)");
        QTest::newRow("HTML page") << 0 << QByteArray() << true << false << unreadable;
        QTest::newRow("connection dropped") << 0 << QByteArray() << false << true << QString();
        QTest::newRow("photo without filename")
            << 200 << QByteArray(R"({"photos":[{"name":"a.jpg"}]})") << false << false << unreadable;
        QTest::newRow("photos not a list")
            << 200 << QByteArray(R"({"photos":"a.jpg"})") << false << false << unreadable;
    }

    void aNamesCheckThatCannotBeMadeReplacesNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, not_json);
        QFETCH(bool, drop);
        QFETCH(QString, reason);

        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("a.jpg")});
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        devservice::Fault fault;
        fault.status = status;
        fault.body = body.toStdString();
        fault.not_json = not_json;
        fault.drop = drop;
        // The fault goes on the detail path the names check uses, with no count, so every check of
        // this project fails.
        service().add_fault("/api/projects/" + slug.toStdString(), fault);
        service().clear_requests();

        // Whether a.jpg is on the service is not known: nothing replaces it,
        // no dialog opens, and the upload says it did not send it.
        ModalScript script;
        app->process_once();
        QVERIFY(app.wait_idle());
        QVERIFY(script.unexpected.isEmpty());
        // a.jpg is not sent at all, not even under a new name, while it is unknown whether the
        // project holds it.
        QVERIFY(sent_names(slug).isEmpty());
        QCOMPARE(app.project_file(slug, QStringLiteral("a.jpg")), QByteArray("already on the service: a.jpg"));
        QVERIFY2(app.status_text().contains(QStringLiteral("1 failed")), qPrintable(app.status_text()));
        // Compared with the window's own red constant rather than this file's.
        QCOMPARE(app.status_color(), ui_main::RED);

        // One line says so.
        const QString prefix = QStringLiteral("Names could not be checked against the project (");
        // Keeps only the lines that start the names-check message, so exactly one may exist.
        const QStringList lines =
            app->main_window()->upload_page()->txt_log->toPlainText().split(QLatin1Char('\n')).filter(prefix);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(prefix + reason), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith(QStringLiteral("); photos whose names may be there wait")));
    }

    // Each row gives a name, the names taken and the name unique_name must return.
    void uniqueName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        // The number goes before the extension and the extension keeps its case, even with nothing
        // taken.
        QTest::newRow("upper-case extension")
            << QStringLiteral("IMG_0001.JPG") << QStringList{} << QStringLiteral("IMG_0001-1.JPG");
        // Only the last dot splits off the extension: "a.b.jpg" becomes "a.b-1.jpg".
        QTest::newRow("last extension only")
            << QStringLiteral("a.b.jpg") << QStringList{} << QStringLiteral("a.b-1.jpg");
        // a.jpg, a-1.jpg and a-2.jpg are taken, so counting goes on to a-3.jpg.
        QTest::newRow("past taken names")
            << QStringLiteral("a.jpg")
            << QStringList{QStringLiteral("a.jpg"), QStringLiteral("a-1.jpg"), QStringLiteral("a-2.jpg")}
            << QStringLiteral("a-3.jpg");
        QTest::newRow("no extension") << QStringLiteral("photo") << QStringList{} << QStringLiteral("photo-1");
        // A name that starts with its only dot has no extension, so the number goes at the end:
        // ".jpg-1".
        QTest::newRow("leading dot is no extension")
            << QStringLiteral(".jpg") << QStringList{} << QStringLiteral(".jpg-1");
        // rูปงาน-1.jpg is taken, so the Thai name goes on to -2; the name itself is never taken
        // here.
        QTest::newRow("Thai name") << QStringLiteral("รูปงาน.jpg") << QStringList{QStringLiteral("รูปงาน-1.jpg")}
                                   << QStringLiteral("รูปงาน-2.jpg");
    }

    void uniqueName()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        // The taken names are held in a set, and unique_name asks the predicate about each name it
        // tries.
        const QSet<QString> held(taken.cbegin(), taken.cend());
        QCOMPARE(ProjectNames::unique_name(name, [&held](const QString& n) { return held.contains(n); }), expected);
    }

    // A photo deleted while the user decides about it fails on its own; the
    // others go as the answer says.
    void aPhotoGoneWhileTheUserDecidesFailsOnItsOwn()
    {
        // a.jpg and b.jpg are both on the project, so one dialog lists both; c.jpg is new.
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.seed_project(slug, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
        const QString a = app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.write_photo(QStringLiteral("c.jpg"));
        app.set_folder(app.folder());
        service().clear_requests();

        ModalScript script;
        // Deletes a.jpg while the dialog is open, then answers rename, so a.jpg is gone by the
        // time it would be sent.
        script.then([a](QWidget* dialog) {
            QFile::remove(a);
            ModalScript::click(_t(QStringLiteral("rename")))(dialog);
        });
        app->process_once();
        QVERIFY(app.wait_idle());

        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.unexpected.isEmpty());
        // b.jpg goes as b-1.jpg and c.jpg as it is; a.jpg, deleted, is sent under neither name.
        QCOMPARE(sorted(sent_names(slug)), (QStringList{QStringLiteral("b-1.jpg"), QStringLiteral("c.jpg")}));
        // The deleted photo counts as one failure beside two sent.
        QCOMPARE(app.status_text(), QStringLiteral("Finished — 2 sent · 1 failed"));
        QCOMPARE(app.status_color(), RED);
    }

    void stopDuringAOneOffRun()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        // The photo written last goes first.
        const QString a = app.write_photo(QStringLiteral("a.jpg"));
        app.write_photo(QStringLiteral("b.jpg"));
        app.set_folder(app.folder());
        devservice::Fault slow;
        slow.delay_ms = 1000;
        // The count of 2 holds both uploads for a second each, so Stop always lands while the
        // first is still going.
        service().add_fault("/api/projects/" + slug.toStdString() + "/upload", slow, 2);
        service().clear_requests();

        app->process_once();
        // Waits until the first upload request has reached the service before pressing Stop.
        QTRY_COMPARE(count_requests("/api/projects/" + slug.toStdString() + "/upload"), 1);
        app->stop_auto();
        // The status and buttons change at once, before the upload under way has finished.
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        QCOMPARE(app.status_color(), RED);
        QVERIFY(idle_buttons(app));
        // The stop is recorded as the last activity event.
        QCOMPARE(app.log_events().last()["event"], "auto_stopped");

        // The transfer under way finishes; nothing after it starts, and the
        // end of the run does not claim that everything went.
        QVERIFY(app.wait_idle());
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        QCOMPARE(app.status_color(), RED);
        // Only b.jpg, the one under way, reaches the service; nothing starts after it.
        QCOMPARE(sent_names(slug), QStringList{QStringLiteral("b.jpg")});
        // a.jpg stays queued in the manifest, not marked sent or failed.
        QCOMPARE(app.manifest_status(a), QStringLiteral("queued"));
    }

    // Upload Now returns before the folder is read, without turning the event
    // loop itself: what was posted before it runs after it.
    void uploadNowReadsTheFolderOffTheWindow()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());

        bool posted_ran = false;
        QObject probe;
        // Queues a call to run on the next turn of the event loop, before Upload Now is pressed.
        QMetaObject::invokeMethod(
            &probe, [&posted_ran] { posted_ran = true; }, Qt::QueuedConnection);
        app->process_once();
        // Still not run, so process_once returned without turning the event loop.
        QVERIFY(!posted_ran);
        QCOMPARE(app.count_events(QStringLiteral("scan_complete")), 0);
        QCOMPARE(app.status_text(), QStringLiteral("Scanning..."));
        // The run counts as being prepared and the scan has not happened yet.
        QVERIFY(app->preparing_run());
        QVERIFY(!app->main_window()->btn_process_once->isEnabled());

        QVERIFY(app.wait_idle());
        // After the wait the queued call has run, and the scan and upload followed.
        QVERIFY(posted_ran);
        QCOMPARE(app.count_events(QStringLiteral("scan_complete")), 1);
        QCOMPARE(sent_names(slug), QStringList{QStringLiteral("a.jpg")});
    }

    void stopWhileTheFolderIsReadSendsNothing()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        const QString slug = app.use_new_project();
        app.write_photo(QStringLiteral("a.jpg"));
        app.set_folder(app.folder());
        service().clear_requests();

        app->process_once();
        // Stop right after Upload Now, before the folder has been read.
        app->stop_auto();
        // Stop ends the preparation at once.
        QVERIFY(!app->preparing_run());
        QVERIFY(app.settle());
        QVERIFY(app.wait_idle());
        QCOMPARE(app.count_events(QStringLiteral("scan_complete")), 0);
        // No request for the project's names is ever sent.
        QCOMPARE(count_requests("/api/projects/" + slug.toStdString(), "GET"), 0);
        QVERIFY(sent_names(slug).isEmpty());
        // A stop during preparation leaves "Stopped" as the status, as a stop during a run does.
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        QVERIFY(idle_buttons(app));
    }

    void aRunBeingPreparedLeavesTheWindowFree()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        // The names check is held 1.5 s, long enough to watch the window while it waits.
        const QString slug = with_a_slow_duplicate(app, 1500);

        ModalScript script;
        script.then(ModalScript::click(_t(QStringLiteral("rename"))));
        app->process_once();
        // Back at once: the folder is read, then the names are checked on the service thread.
        QVERIFY(app->preparing_run());
        // The status moves from scanning to checking names while the run is still being prepared.
        QTRY_COMPARE(app.status_text(), QStringLiteral("Checking the file names with the project..."));
        QVERIFY(app->preparing_run());
        QVERIFY(!app->run_under_way());
        // Preparation shows yellow; the run itself has not begun.
        QCOMPARE(app.status_color(), YELLOW);
        QVERIFY(!app->main_window()->btn_process_once->isEnabled());
        // The disabled Upload Now button explains itself in its tooltip with the same text.
        QCOMPARE(app->main_window()->btn_process_once->toolTip(),
                 QStringLiteral("Checking the file names with the project..."));
        // Stop can be pressed while the run is prepared.
        QVERIFY(app->main_window()->btn_stop->isEnabled());
        // The event loop turns and pages switch meanwhile.
        int ticks = 0;
        // A 10 ms timer that counts its own ticks; twenty ticks means about 200 ms of event loop
        // turning.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        // Switching pages works during preparation; the page is put back after the check.
        app->main_window()->_switch_page(0, 0);
        QTRY_VERIFY(ticks >= 20);
        QVERIFY(app->preparing_run());
        QCOMPARE(app->main_window()->stack->currentIndex(), 0);
        app->main_window()->_switch_page(1, 1);

        // The answer comes, the user decides, the copy is made, the run goes.
        QVERIFY(app.wait_idle());
        QCOMPARE(script.seen.size(), 1);
        // a.jpg goes as a-1.jpg after rename; b.jpg goes as it is.
        QCOMPARE(sorted(sent_names(slug)), (QStringList{QStringLiteral("a-1.jpg"), QStringLiteral("b.jpg")}));
        QCOMPARE(app.status_text(), QStringLiteral("Completed ✓"));
        // The tooltip is cleared once the run is over.
        QVERIFY(app->main_window()->btn_process_once->toolTip().isEmpty());
        QVERIFY(idle_buttons(app));
    }

    // One row for Upload Now and one for Start Watch, both stopped while the names are checked.
    void stopWhileARunIsPreparedWins_data()
    {
        QTest::addColumn<bool>("watch");
        QTest::newRow("one-off run") << false;
        QTest::newRow("watching") << true;
    }

    void stopWhileARunIsPreparedWins()
    {
        QFETCH(bool, watch);
        AppUnderTest app;
        QVERIFY(app.start());
        // A one-second hold on the names check, so Stop lands while the answer is still
        // outstanding.
        const QString slug = with_a_slow_duplicate(app, 1000);

        ModalScript script; // no dialog may come
        if (watch)
            app->start_auto();
        else
            app->process_once();
        // Stop is pressed only after the names check is both shown and sent.
        QTRY_COMPARE(app.status_text(), QStringLiteral("Checking the file names with the project..."));
        // The request for the project's names is out (held by the stand-in).
        QTRY_COMPARE(count_requests("/api/projects/" + slug.toStdString(), "GET"), 1);
        QVERIFY(app->preparing_run());
        // Stop wins even though the names request is already out.
        app->stop_auto();
        // Preparation ends at once, without waiting for the answer.
        QVERIFY(!app->preparing_run());
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        QVERIFY(idle_buttons(app));

        // The answer comes and is let go: no dialog, no run, nothing sent.
        QVERIFY(app.settle());
        // Gives the held answer time to arrive and be handled; it must be ignored.
        QTest::qWait(300);
        QVERIFY(script.seen.isEmpty() && script.unexpected.isEmpty());
        // No worker was ever created from the late answer.
        QVERIFY(!app->worker());
        QVERIFY(sent_names(slug).isEmpty());
        QCOMPARE(app.status_text(), QStringLiteral("Stopped"));
        QVERIFY(idle_buttons(app));
    }

    void browseFolder()
    {
        AppUnderTest app;
        QVERIFY(app.start());
        // A folder with a Thai name, to show a non-ASCII path comes back through the picker.
        QDir(app.folder()).mkdir(QStringLiteral("รูปงาน"));
        const QString chosen = QDir(app.folder()).filePath(QStringLiteral("รูปงาน"));

        // With no folder chosen yet, the picker opens where photos usually are.
        const QString pictures = QDir(app.home()).filePath(QStringLiteral("Pictures"));
        // The Pictures folder must exist under the test home for the picker to open there.
        QVERIFY(QDir().mkpath(pictures));
        QString opened_in;
        ModalScript script;
        script.then([&opened_in](QWidget* widget) {
            // Records where the picker opened, then cancels it.
            opened_in = qobject_cast<QFileDialog*>(widget)->directory().absolutePath();
            qobject_cast<QDialog*>(widget)->reject();
        });
        app->browse_folder();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].title, QStringLiteral("Select Folder"));
        // With no folder yet, the picker opens in Pictures under the home folder.
        QCOMPARE(opened_in, pictures);
        QCOMPARE(app->main_window()->txt_folder->text(), QString());
        // Cancelling changes neither the folder field nor the activity log.
        QCOMPARE(app.count_events(QStringLiteral("output_folder_set")), 0);

        // The second picker is pointed at the photo folder, the Thai folder is selected, and it is
        // accepted.
        script.then([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            dialog->setDirectory(app.folder());
            dialog->selectFile(chosen);
            // accept is called through the meta-object system, as a queued-free slot call by name.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        app->browse_folder();
        // Compared by canonical path, so a trailing slash or symlink in either form does not
        // matter.
        QCOMPARE(QFileInfo(app->main_window()->txt_folder->text()).canonicalFilePath(),
                 QFileInfo(chosen).canonicalFilePath());
        const Config event = app.log_events().last();
        QCOMPARE(event["event"], "output_folder_set");
        // The event records the same path the field now shows.
        QCOMPARE(QString::fromStdString(event["path"].get<std::string>()), app->main_window()->txt_folder->text());
        // Choosing a folder does not save it; only a run saves output_folder, as
        // uploadNowSendsTheFolder checks.
        QCOMPARE(load_config(QStringLiteral("default"))["output_folder"], "");
    }
};

// Runs every private slot of TestJobs, each with its _data rows, and returns what QTest::qExec
// returns: zero when all passed.
int run_job_tests(int argc, char** argv)
{
    TestJobs tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_jobs.moc"
