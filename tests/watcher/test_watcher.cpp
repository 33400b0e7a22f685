/*
 * Tests the folder-watching code. This covers the one-shot folder scans, the debounce handler's
 * rules for which paths count, and the FolderWatcher, which hands batches of settled photo files
 * to a callback on its own thread. It also covers the inotify observer when the kernel's event
 * queue overflows, and the re-armable DeadlineTimer. Recorder keeps every delivered batch, with
 * sizes, thread and time, under a mutex, so the test thread can poll it while callbacks arrive
 * from elsewhere. BlockingHandler holds the observer inside its first report to force a queue
 * overflow, and ScriptedHandler, driven without an observer, runs a test action inside its first
 * size check. The timing tests poll with QTRY macros and then wait longer to catch late or
 * repeated batches.
 */
#include <QtTest>

#include <QBuffer>
#include <QImage>

#include "watch/deadline_timer.h"
#include "watch/inotify_observer.h"
#include "watch/watcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

// Writes data to path, replacing old contents, and closes the file when the QFile goes out of
// scope. A failing QVERIFY here returns only from this helper, but QTest still records the
// failure.
void writeFile(const QString& path, const QByteArray& data = QByteArrayLiteral("photo"))
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// Appends data and creates the file if it is missing; b.jpg in eachFileKeepsItsOwnQuietTime is
// first made this way.
void appendFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Append), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// Collects what the watcher delivers, from whichever thread it calls on.
class Recorder
{
public:
    // One batch as it stood at the moment the callback ran.
    struct Delivery
    {
        QStringList files;
        QList<qint64> sizes; // of each file when it was handed over
        // The thread the callback ran on, compared against the test thread.
        std::thread::id thread;
        // Steady-clock time of the call. Waits are measured from it against quiet times and
        // limits.
        Clock::time_point at;
    };

    // Returns the callback handed to the watcher. Sizes are read inside the callback, before the
    // lock is taken, so they show each file as it was when delivered.
    FilesReadyCallback callback()
    {
        return [this](const QStringList& files) {
            Delivery delivery{files, {}, std::this_thread::get_id(), Clock::now()};
            for (const QString& file : files)
                delivery.sizes.append(QFileInfo(file).size());
            // The lock guards against the test thread reading the list at the same moment.
            std::lock_guard<std::mutex> lock(_mutex);
            _deliveries.append(delivery);
        };
    }

    // Each call: the files named, and how many batches had come before it.
    std::function<void(const QStringList&)> incompleteCallback()
    {
        // The number of batches already recorded tells a test whether the incomplete notice came
        // before its batch.
        return [this](const QStringList& files) {
            std::lock_guard<std::mutex> lock(_mutex);
            _incomplete.append({files, _deliveries.size()});
        };
    }

    // The number of batches recorded so far, polled by the QTRY macros on the test thread.
    int count() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _deliveries.size();
    }

    QList<QPair<QStringList, int>> incomplete() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _incomplete;
    }

    // Returns a copy taken under the lock, so callers can go through it while more deliveries
    // arrive.
    QList<Delivery> deliveries() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _deliveries;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex _mutex;
    QList<Delivery> _deliveries;
    QList<QPair<QStringList, int>> _incomplete;
};

// Holds the observer's thread inside its first report until released, so that
// reports pile up in the kernel's queue.
class BlockingHandler : public FileSystemEventHandler
{
public:
    // Both kinds of report go through _record, so whichever comes first holds the observer.
    void on_created(const FileSystemEvent& event) override { _record(QStringLiteral("created"), event); }
    void on_modified(const FileSystemEvent& event) override { _record(QStringLiteral("modified"), event); }

    // True once any report has arrived, which means the observer's thread is being held.
    bool blocked() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _blocked;
    }

    // Lets the held report return. _released stays true, so every later report passes straight
    // through.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _released = true;
        }
        _changed.notify_all();
    }

    // Counts reports for a bare file name; an empty kind matches every kind.
    int count(const QString& kind, const QString& name) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int n = 0;
        for (const auto& report : _reports)
            if ((kind.isEmpty() || report.first == kind) && report.second == name)
                ++n;
        return n;
    }

private:
    // Stores the report by bare file name, marks the handler blocked, wakes any waiter, then waits
    // for release. The wait ends at once when _released is already true, so only reports before
    // release are held.
    void _record(const QString& kind, const FileSystemEvent& event)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _reports.append({kind, QFileInfo(event.src_path).fileName()});
        _blocked = true;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _released; });
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _blocked = false;
    bool _released = false;
    // Pairs of kind and file name, in arrival order.
    QList<QPair<QString, QString>> _reports;
};

// A handler driven by hand (no observer), which runs `during_pause` once, in the
// middle of its first size check: after the first reading of the sizes and
// before the second.
class ScriptedHandler : public _DebounceHandler
{
public:
    using _DebounceHandler::_DebounceHandler;

    // Feeds in a modification report the way the observer would, so the test decides exactly which
    // paths the handler hears about.
    void report(const QString& path) { on_modified(FileSystemEvent{path, false}); }

    // Set by a test and emptied on first use.
    std::function<void()> during_pause;

protected:
    // std::exchange empties during_pause before calling the action, so later pauses skip it. The
    // base pause then runs as usual.
    bool _pause_unless_closed(Clock::duration length) override
    {
        if (auto action = std::exchange(during_pause, nullptr))
            action();
        return _DebounceHandler::_pause_unless_closed(length);
    }
};

// Quiet time in seconds for most watcher tests: 200 ms.
constexpr double QUIET = 0.2;

} // namespace

class TestWatcher : public QObject
{
    Q_OBJECT

private:
    // Shared by the scan and relevance tests, so the one-shot scan and the live handler are held
    // to the same name rules. A name starting with a dot is never taken, only the part after the
    // last dot counts as the extension, and its case does not matter.
    static void nameTable()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("finder metadata") << QStringLiteral(".DS_Store") << false;
        QTest::newRow("resource-fork companion") << QStringLiteral("._IMG_0001.JPG") << false;
        QTest::newRow("hidden image") << QStringLiteral(".hidden.jpg") << false;
        QTest::newRow("only an extension") << QStringLiteral(".jpg") << false;
        QTest::newRow("upper-case extension") << QStringLiteral("IMG_0001.JPG") << true;
        QTest::newRow("last dot counts") << QStringLiteral("a.b.jpeg") << true;
        QTest::newRow("mixed case") << QStringLiteral("shot.JpEg") << true;
        QTest::newRow("png") << QStringLiteral("shot.png") << true;
        QTest::newRow("other extension") << QStringLiteral("shot.gif") << false;
        QTest::newRow("temporary name") << QStringLiteral("shot.jpg.part") << false;
        QTest::newRow("ends in a dot") << QStringLiteral("name.") << false;
        QTest::newRow("no dot") << QStringLiteral("name") << false;
        QTest::newRow("thai name") << QStringLiteral("ภาพถ่าย.jpg") << true;
    }

private slots:
    // --- one-shot scan -------------------------------------------------------------

    void scanFollowsNameRules_data() { nameTable(); }
    // Writes one file per row in a fresh folder. A taken name gives exactly its path; otherwise
    // the scan is empty.
    void scanFollowsNameRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        writeFile(dir.filePath(name));
        const QStringList expected = taken ? QStringList{dir.filePath(name)} : QStringList{};
        QCOMPARE(scan_folder_once(dir.path()), expected);
    }

    // Extensions are written with a leading dot. An empty list falls back to jpg, jpeg and png,
    // and a given list replaces the default instead of adding to it.
    void scanExtensionList_data()
    {
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        const QStringList gif{QStringLiteral(".GIF")};
        QTest::newRow("empty list: jpg") << QStringList() << QStringLiteral("a.jpg") << true;
        QTest::newRow("empty list: jpeg") << QStringList() << QStringLiteral("a.JPEG") << true;
        QTest::newRow("empty list: png") << QStringList() << QStringLiteral("a.png") << true;
        QTest::newRow("empty list: gif") << QStringList() << QStringLiteral("a.gif") << false;
        // ".GIF" matches "a.gif" and "A.GIF" alike, so case is ignored on both sides.
        QTest::newRow("own list lower-cased") << gif << QStringLiteral("a.gif") << true;
        QTest::newRow("own list: name upper") << gif << QStringLiteral("A.GIF") << true;
        QTest::newRow("own list replaces default") << gif << QStringLiteral("a.jpg") << false;
    }
    void scanExtensionList()
    {
        QFETCH(QStringList, extensions);
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        writeFile(dir.filePath(name));
        // Only the count matters here, as each row writes one file.
        QCOMPARE(scan_folder_once(dir.path(), extensions).size(), taken ? 1 : 0);
    }

    // Only regular files directly in the folder count, along with links that resolve to one.
    void scanTakesTopLevelRegularFilesSorted()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString folder = dir.path();
        writeFile(dir.filePath(QStringLiteral("b.jpg")));
        writeFile(dir.filePath(QStringLiteral("a.jpg")));
        writeFile(dir.filePath(QStringLiteral("C.jpg")));
        // Both a subfolder and a folder with a photo-like name are skipped.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
        writeFile(dir.filePath(QStringLiteral("sub/inner.jpg")));
        QVERIFY(QDir(folder).mkdir(QStringLiteral("folder.jpg")));
        writeFile(outside.filePath(QStringLiteral("real.jpg")));
        // A link to a real file outside counts (link.jpg); a dangling link (broken.jpg) does not.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("real.jpg")), dir.filePath(QStringLiteral("link.jpg"))));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("gone.jpg")), dir.filePath(QStringLiteral("broken.jpg"))));
        // A named pipe with a photo name is not a regular file and is left out.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);

        // Sorted by path text: upper case before lower case.
        const QStringList expected{folder + QStringLiteral("/C.jpg"), folder + QStringLiteral("/a.jpg"),
                                   folder + QStringLiteral("/b.jpg"), folder + QStringLiteral("/link.jpg")};
        QCOMPARE(scan_folder_once(folder), expected);
        // The folder's text is kept as given.
        QCOMPARE(scan_folder_once(folder + QLatin1Char('/')).first(), expected.first());
    }

    void scanOfUnlistableFolderThrows_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file.jpg");
    }
    void scanOfUnlistableFolderThrows()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("file.jpg")));
        // A missing folder and a plain file both make the scan throw std::system_error instead of
        // returning an empty list.
        QVERIFY_EXCEPTION_THROWN(scan_folder_once(dir.filePath(relative)), std::system_error);
    }

    // A card copied with its folders: what a scan takes with and without its
    // subfolders. Hidden folders, the folders left out and folders reached by
    // a link never count.
    void scanOfSubfolders_data()
    {
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("left");
        // Without subfolders, the three photos below the top level are only counted in
        // left_in_subfolders. notes.txt is no photo, and .hidden, own and the linked folder are
        // out of scope.
        QTest::newRow("without subfolders") << false << QStringList{QStringLiteral("a.jpg")} << 3;
        // Expected order is by path text, so names starting with digits or capitals come before
        // a.jpg.
        QTest::newRow("with subfolders") << true
                                         << QStringList{QStringLiteral("100CANON/IMG_0001.JPG"),
                                                        QStringLiteral("101CANON/IMG_0001.JPG"),
                                                        QStringLiteral("DCIM/100CANON/x.jpg"), QStringLiteral("a.jpg")}
                                         << 0;
    }
    void scanOfSubfolders()
    {
        QFETCH(bool, subfolders);
        QFETCH(QStringList, files);
        QFETCH(int, left);
        QTemporaryDir dir;
        QTemporaryDir outside;
        for (const char* name : {"a.jpg", "100CANON/IMG_0001.JPG", "101CANON/IMG_0001.JPG", "DCIM/100CANON/x.jpg",
                                 "DCIM/100CANON/notes.txt", ".hidden/y.jpg", "own/tmp/z.jpg"}) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            // Creates each file's folders before writing it.
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            writeFile(path);
        }
        writeFile(outside.filePath(QStringLiteral("w.jpg")));
        // A link to another folder. Its w.jpg appears in neither expectation, so folder links are
        // not followed.
        QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("linked"))));

        FolderScope scope;
        scope.subfolders = subfolders;
        // Skipped folders are given as full paths.
        scope.skipped = QStringList{dir.filePath(QStringLiteral("own"))};
        const FolderScan scan = scan_folder(dir.path(), {}, scope);
        QStringList expected;
        for (const QString& file : files)
            expected << dir.filePath(file);
        QCOMPARE(scan.files, expected);
        QCOMPARE(scan.left_in_subfolders, left);
        // The top level alone, as before.
        QCOMPARE(scan_folder_once(dir.path()), QStringList{dir.filePath(QStringLiteral("a.jpg"))});
    }

    // --- relevance -----------------------------------------------------------------

    void relevanceFollowsTheScope_data()
    {
        QTest::addColumn<QString>("relative");
        // "without" and "with" hold the answer with subfolders off and on.
        QTest::addColumn<bool>("without");
        QTest::addColumn<bool>("with");
        QTest::newRow("top level") << QStringLiteral("a.jpg") << true << true;
        QTest::newRow("subfolder") << QStringLiteral("100CANON/a.jpg") << false << true;
        QTest::newRow("any depth") << QStringLiteral("DCIM/100CANON/a.jpg") << false << true;
        QTest::newRow("hidden folder") << QStringLiteral(".trash/a.jpg") << false << false;
        QTest::newRow("below a hidden folder") << QStringLiteral("DCIM/.thumbs/a.jpg") << false << false;
        QTest::newRow("folder left out") << QStringLiteral("own/a.jpg") << false << false;
        QTest::newRow("below a folder left out") << QStringLiteral("own/tmp/a.jpg") << false << false;
    }
    void relevanceFollowsTheScope()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        const QString path = dir.filePath(relative);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        writeFile(path);
        // The root is passed in canonical form, while the paths tested keep the temporary folder's
        // path as given.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        FolderScope scope;
        scope.skipped = QStringList{dir.filePath(QStringLiteral("own"))};
        // A no-op callback is enough, since only _is_relevant is called.
        _DebounceHandler without([](const QStringList&) {}, {}, QUIET, root, scope);
        QTEST(without._is_relevant(path), "without");
        // The same scope with subfolders on. Hidden and skipped folders stay out at any depth.
        scope.subfolders = true;
        _DebounceHandler with([](const QStringList&) {}, {}, QUIET, root, scope);
        QTEST(with._is_relevant(path), "with");
    }

    void relevanceFollowsNameRules_data() { nameTable(); }
    void relevanceFollowsNameRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        writeFile(dir.filePath(name));
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        // Built without a scope, the handler judges top-level names only, against the same table
        // as the scan.
        _DebounceHandler handler([](const QStringList&) {}, {}, QUIET, root);
        QCOMPARE(handler._is_relevant(dir.filePath(name)), taken);
    }

    // --- the watcher ---------------------------------------------------------------

    void watcherDeliversImageFilesOnItsOwnThread()
    {
        QTemporaryDir dir;
        Recorder recorder;
        // Takes the folder, the callback, an extension list (empty here) and the quiet time in
        // seconds. Nothing is watched until start.
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        watcher.start();
        QVERIFY(watcher.is_running());

        const QStringList names{QStringLiteral(".DS_Store"),      QStringLiteral("IMG_0001.JPG"),
                                QStringLiteral("._IMG_0001.JPG"), QStringLiteral(".hidden.jpg"),
                                QStringLiteral("a.b.jpeg"),       QStringLiteral("name."),
                                QStringLiteral("name"),           QStringLiteral("c.png")};
        // All eight files are written well within one quiet time, so the three that are taken
        // arrive as one batch.
        for (const QString& name : names)
            writeFile(dir.filePath(name));

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        // Waiting past the quiet time again shows that no second batch follows.
        QTest::qWait(700);
        const auto deliveries = recorder.deliveries();
        QCOMPARE(deliveries.size(), 1);
        // In the order the files first appeared.
        QCOMPARE(deliveries[0].files,
                 (QStringList{dir.filePath(QStringLiteral("IMG_0001.JPG")), dir.filePath(QStringLiteral("a.b.jpeg")),
                              dir.filePath(QStringLiteral("c.png"))}));
        // The callback runs off the test thread.
        QVERIFY(deliveries[0].thread != std::this_thread::get_id());
    }

    void emptyExtensionListMeansDefault()
    {
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        // An empty list is replaced by the default list when the watcher is built.
        QCOMPARE(watcher.watch_extensions, DEFAULT_WATCH_EXTENSIONS());
        watcher.start();
        for (const char* name : {"a.jpg", "d.gif", "b.JPEG", "c.png"})
            writeFile(dir.filePath(QString::fromLatin1(name)));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        QCOMPARE(recorder.deliveries()[0].files,
                 (QStringList{dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("b.JPEG")),
                              dir.filePath(QStringLiteral("c.png"))}));
    }

    void watcherKeepsToTheFolderItself()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("elsewhere.jpg")));
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        watcher.start();

        // Without subfolders, a folder made during watching and the photo inside it are ignored.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        writeFile(dir.filePath(QStringLiteral("sub/inner.jpg")));
        // A link that resolves outside the watched folder is not delivered.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("elsewhere.jpg")),
                            dir.filePath(QStringLiteral("outside-link.jpg"))));
        writeFile(dir.filePath(QStringLiteral("top.jpg")));
        // A link to a file of the folder itself resolves into the folder and counts.
        writeFile(dir.filePath(QStringLiteral("target.raw")));
        QVERIFY(
            QFile::link(dir.filePath(QStringLiteral("target.raw")), dir.filePath(QStringLiteral("inside-link.jpg"))));

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        QTest::qWait(700);
        QCOMPARE(recorder.count(), 1);
        // target.raw is no photo by its own name, so only the link named .jpg counts.
        QCOMPARE(recorder.deliveries()[0].files, (QStringList{dir.filePath(QStringLiteral("top.jpg")),
                                                              dir.filePath(QStringLiteral("inside-link.jpg"))}));
    }

    // With subfolders: photos of folders that were there, of folders made while
    // watching (at any depth), and of a folder moved in whole with its photos
    // already in it. Hidden folders and folders left out stay out.
    void watcherTakesSubfolders()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const auto at = [&dir](const char* relative) { return dir.filePath(QString::fromLatin1(relative)); };
        // 100CANON exists before start. own is made so its path can be given as skipped.
        QVERIFY(QDir().mkpath(at("100CANON")));
        QVERIFY(QDir().mkpath(at("own")));
        Recorder recorder;
        FolderScope scope;
        scope.subfolders = true;
        scope.skipped = QStringList{at("own")};
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET, scope);
        watcher.start();

        writeFile(at("100CANON/IMG_0001.JPG"));
        // Made during watching; DCIM/102CANON below goes two levels deep.
        QVERIFY(QDir().mkpath(at("101CANON")));
        writeFile(at("101CANON/IMG_0001.JPG"));
        QVERIFY(QDir().mkpath(at("DCIM/102CANON")));
        writeFile(at("DCIM/102CANON/IMG_0002.JPG"));
        QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("103CANON"))));
        writeFile(elsewhere.filePath(QStringLiteral("103CANON/IMG_0003.JPG")));
        // Moving the folder in gives no event for the photo itself, yet the photo is expected all
        // the same.
        QVERIFY(QFile::rename(elsewhere.filePath(QStringLiteral("103CANON")), at("103CANON")));
        QVERIFY(QDir().mkpath(at(".thumbs")));
        writeFile(at(".thumbs/t.jpg"));
        writeFile(at("own/o.jpg"));

        // Compared as sets, since the photos may arrive over several batches.
        const QSet<QString> expected{at("100CANON/IMG_0001.JPG"), at("101CANON/IMG_0001.JPG"),
                                     at("DCIM/102CANON/IMG_0002.JPG"), at("103CANON/IMG_0003.JPG")};
        const auto delivered = [&recorder] {
            QSet<QString> files;
            for (const auto& delivery : recorder.deliveries())
                files.unite(QSet<QString>(delivery.files.cbegin(), delivery.files.cend()));
            return files;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(delivered() == expected,
                                  qPrintable(QStringList(delivered().values()).join(QLatin1Char(' '))), 10000);
        // Another second passes with no further photo.
        QTest::qWait(1000);
        QCOMPARE(delivered(), expected);
        // The total across all batches equals the set's size, so no photo came twice.
        int deliveries_of_files = 0;
        for (const auto& delivery : recorder.deliveries())
            deliveries_of_files += delivery.files.size();
        QCOMPARE(deliveries_of_files, expected.size());
    }

    // Without subfolders, a folder that appears is told of (so the user can
    // learn that its photos are not taken), and its photos are not delivered.
    void watcherWithoutSubfoldersTellsOfANewFolder()
    {
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        std::mutex mutex;
        QStringList told;
        // Called from the watcher's thread, hence the mutex around told.
        watcher.on_subfolder_left_out = [&](const QString& folder) {
            std::lock_guard<std::mutex> lock(mutex);
            told << folder;
        };
        watcher.start();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("100CANON")));
        writeFile(dir.filePath(QStringLiteral("100CANON/IMG_0001.JPG")));
        // A hidden folder is not reported.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".hidden")));
        writeFile(dir.filePath(QStringLiteral("top.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        QTest::qWait(700);
        QCOMPARE(recorder.deliveries()[0].files, QStringList{dir.filePath(QStringLiteral("top.jpg"))});
        // Held while comparing, as the callback could still be running.
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(told, QStringList{dir.filePath(QStringLiteral("100CANON"))});
    }

    void eachFileKeepsItsOwnQuietTime()
    {
        // A quiet time of 0.6 s, longer than the 100 ms between writes to b.jpg.
        const double quiet = 0.6;
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, quiet);
        watcher.start();

        const QString a = dir.filePath(QStringLiteral("a.jpg"));
        const QString b = dir.filePath(QStringLiteral("b.jpg"));
        writeFile(a);
        const Clock::time_point aWritten = Clock::now();
        // Reports for another file keep coming faster than the quiet time; a.jpg,
        // which no longer changes, goes on its own time all the same.
        Clock::time_point lastWrite;
        // 25 appends of 4 bytes, 100 ms apart, keep b.jpg changing for about 2.5 s.
        for (int i = 0; i < 25; ++i) {
            QThread::msleep(100);
            appendFile(b, QByteArrayLiteral("more"));
            lastWrite = Clock::now();
        }
        // Checked right after the loop with no wait, so a.jpg must already be out.
        QVERIFY2(recorder.count() >= 1, "a.jpg waited for the folder to be quiet");
        const auto first = recorder.deliveries()[0];
        QCOMPARE(first.files, QStringList{a});
        QVERIFY2(first.at - aWritten >= std::chrono::duration<double>(quiet), "delivered before its quiet time");
        // It also came while b.jpg was still being written.
        QVERIFY(first.at < lastWrite);

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 2, 5000);
        const auto second = recorder.deliveries()[1];
        QCOMPARE(second.files, QStringList{b});
        // 25 × 4 = 100 bytes, so b.jpg went only after its last append.
        QCOMPARE(second.sizes, QList<qint64>{100});
        QVERIFY2(second.at - lastWrite >= std::chrono::duration<double>(quiet), "delivered before its quiet time");
        QTest::qWait(800);
        // No third batch after another 800 ms.
        QCOMPARE(recorder.count(), 2);
    }

    // A photo goes when its writer is done with it and it is whole: a finished
    // whole photo after a short settle, another file once it has been quiet as
    // well. A quiet time alone never sends a file that is held open or cut
    // short; after the limit, unchanged, it goes as it is and is named first.
    void aPhotoGoesWhenItsWriterIsDoneAndItIsWhole_data()
    {
        QTest::addColumn<QString>("content"); // "jpeg", "png", "cut jpeg", "other"
        // "closes", "moves in"; or, holding the file open for `holdMs` (0: to the
        // end of the test) before it writes the rest and closes it, "pauses
        // halfway", "keeps it open" (written whole), "opens it again" (closed,
        // then opened again to add two bytes)
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("holdMs");
        // Quiet time and incomplete limit, both in seconds.
        QTest::addColumn<double>("quiet");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("goes"); // "early", "after quiet", "after close", "as it is"
        const QString jpeg = QStringLiteral("jpeg");
        const QString early = QStringLiteral("early");
        const QString afterClose = QStringLiteral("after close");
        const QString asItIs = QStringLiteral("as it is");
        // A 3 s quiet time on the early rows means only the settle after the close can send the
        // photo within 2.5 s.
        QTest::newRow("whole JPEG, closed") << jpeg << QStringLiteral("closes") << 0 << 3.0 << 60.0 << early;
        QTest::newRow("whole PNG, closed")
            << QStringLiteral("png") << QStringLiteral("closes") << 0 << 3.0 << 60.0 << early;
        QTest::newRow("whole JPEG, moved in") << jpeg << QStringLiteral("moves in") << 0 << 3.0 << 60.0 << early;
        // Bytes that form no image get no early path and wait out their quiet time.
        QTest::newRow("other content, closed")
            << QStringLiteral("other") << QStringLiteral("closes") << 0 << 0.6 << 60.0 << QStringLiteral("after quiet");
        QTest::newRow("JPEG, writer pauses halfway")
            << jpeg << QStringLiteral("pauses halfway") << 5000 << 0.6 << 60.0 << afterClose;
        QTest::newRow("whole JPEG, still open")
            << jpeg << QStringLiteral("keeps it open") << 2500 << 0.6 << 60.0 << afterClose;
        QTest::newRow("whole JPEG, opened again at once")
            << jpeg << QStringLiteral("opens it again") << 2500 << 0.6 << 60.0 << afterClose;
        QTest::newRow("other content, still open")
            << QStringLiteral("other") << QStringLiteral("keeps it open") << 2500 << 0.6 << 60.0 << afterClose;
        // A 1.5 s limit lets a file that never becomes whole go out within the test's timeout.
        QTest::newRow("cut-off JPEG, closed")
            << QStringLiteral("cut jpeg") << QStringLiteral("closes") << 0 << 0.6 << 1.5 << asItIs;
        // holdMs 0 keeps the file open and half written until the test ends, so only the limit can
        // send it.
        QTest::newRow("JPEG, writer silent halfway past the limit")
            << jpeg << QStringLiteral("pauses halfway") << 0 << 0.6 << 1.5 << asItIs;
    }
    void aPhotoGoesWhenItsWriterIsDoneAndItIsWhole()
    {
        QFETCH(QString, content);
        QFETCH(QString, writer);
        QFETCH(int, holdMs);
        QFETCH(double, quiet);
        QFETCH(double, limit);
        QFETCH(QString, goes);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, quiet);
        watcher.on_incomplete = recorder.incompleteCallback();
        // The limit is given in milliseconds, so 1.5 becomes 1500 ms.
        watcher.incomplete_limit = std::chrono::milliseconds(qint64(limit * 1000));
        watcher.start();

        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A plain fill, so the content rows differ only in how the bytes are cut or replaced.
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(&buffer, content == QLatin1String("png") ? "PNG" : "JPG"));
        // Dropping the last third leaves a JPEG without its end. "other" keeps the length but
        // replaces every byte with 'x'.
        if (content == QLatin1String("cut jpeg"))
            bytes.chop(bytes.size() / 3);
        else if (content == QLatin1String("other"))
            bytes.fill('x');

        const QString path =
            dir.filePath(content == QLatin1String("png") ? QStringLiteral("shot.png") : QStringLiteral("shot.jpg"));
        // Opened only by the writers that keep the file open. Its destructor closes the file at
        // the end of the test.
        QFile open(path);
        if (writer == QLatin1String("closes")) {
            writeFile(path, bytes);
        } else if (writer == QLatin1String("moves in")) {
            writeFile(elsewhere.filePath(QStringLiteral("shot.jpg")), bytes);
            // Written elsewhere and renamed in, so the photo arrives whole in one step.
            QCOMPARE(::rename(QFile::encodeName(elsewhere.filePath(QStringLiteral("shot.jpg"))).constData(),
                              QFile::encodeName(path).constData()),
                     0);
        } else if (writer == QLatin1String("opens it again")) {
            // The first write closes the file. 50 ms later it is opened again and two zero bytes
            // are added, and it stays open until holdMs has passed.
            writeFile(path, bytes);
            QThread::msleep(50);
            QVERIFY(open.open(QIODevice::WriteOnly | QIODevice::Append));
            QCOMPARE(open.write("\0\0", 2), qint64(2));
            QVERIFY(open.flush());
        } else {
            QVERIFY(open.open(QIODevice::WriteOnly));
            // Half the bytes when pausing, all of them otherwise. flush hands them to the file
            // while it stays open.
            const QByteArray first = writer == QLatin1String("pauses halfway") ? bytes.left(bytes.size() / 2) : bytes;
            QCOMPARE(open.write(first), qint64(first.size()));
            QVERIFY(open.flush());
        }
        // Taken right after the first write. It is the start of every measured wait, and
        // writtenSize is the size expected when the file goes as it is.
        const Clock::time_point written = Clock::now();
        const qint64 writtenSize = QFileInfo(path).size();

        if (holdMs > 0) {
            // Far beyond the quiet time and its size check.
            QTest::qWait(holdMs);
            // Well past the quiet time, nothing has gone while the writer holds the file.
            QCOMPARE(recorder.count(), 0);
            if (writer == QLatin1String("pauses halfway"))
                QCOMPARE(open.write(bytes.mid(bytes.size() / 2)), qint64(bytes.size() - bytes.size() / 2));
            open.close();
        }
        const Clock::time_point closed = Clock::now();

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 10000);
        const auto delivery = recorder.deliveries()[0];
        QCOMPARE(delivery.files, QStringList{path});
        // The delivered size equals the file's size now, so the file was handed over in its final
        // state.
        QCOMPARE(delivery.sizes, QList<qint64>{QFileInfo(path).size()});
        const auto waited = delivery.at - written;
        if (goes == QLatin1String("early")) {
            // The settle is half a second; the bound leaves room for a loaded machine.
            QVERIFY2(waited < std::chrono::milliseconds(2500), "a finished whole photo waited for its quiet time");
        } else if (goes == QLatin1String("after quiet")) {
            QVERIFY2(waited >= std::chrono::duration<double>(quiet), "delivered before its quiet time");
        } else if (goes == QLatin1String("after close")) {
            QVERIFY(delivery.at >= closed);
        } else {
            QVERIFY2(waited >= std::chrono::duration<double>(limit), "went as it is before the limit");
            // It went with the size it had after the first write, not a later one; for the pausing
            // row that is the first half.
            QCOMPARE(delivery.sizes, QList<qint64>{writtenSize});
        }
        // Named as incomplete just before its batch (when no batch had come
        // yet), and only when it went as it is.
        QList<QPair<QStringList, int>> expected;
        if (goes == QLatin1String("as it is"))
            expected.append({QStringList{path}, 0});
        QCOMPARE(recorder.incomplete(), expected);
        // Stopped before the still-open file is closed by its destructor, so that close cannot
        // start another delivery.
        watcher.stop();
    }

    void growingFileIsDeliveredOnceItStops()
    {
        // Writes further apart than the quiet time, so checks do run while the file
        // grows, and close enough that each half-second check sees it grow.
        const double quiet = 0.15;
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, quiet);
        watcher.start();

        const QString path = dir.filePath(QStringLiteral("growing.jpg"));
        const QByteArray chunk(1024, 'x');
        // 1 KiB to start and ten more, 250 ms apart, for 11 KiB in all.
        writeFile(path, chunk);
        for (int i = 0; i < 10; ++i) {
            QThread::msleep(250);
            appendFile(path, chunk);
        }
        // Nothing went while the file kept growing.
        QCOMPARE(recorder.count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        QTest::qWait(800);
        const auto deliveries = recorder.deliveries();
        QCOMPARE(deliveries.size(), 1);
        QCOMPARE(deliveries[0].files, QStringList{path});
        // Only the final size, 11 × 1024 bytes, was delivered.
        QCOMPARE(deliveries[0].sizes, QList<qint64>{11 * 1024});
    }

    // What happens to a file (b.jpg, checked together with a.jpg and c.jpg) while
    // the one size check that serves them all pauses.
    void sharedSizeCheck_data()
    {
        // The change made to b.jpg during the pause, and the batches expected: the first comes
        // from the check under way, the second, if any, from a later check.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("firstBatch");
        QTest::addColumn<QStringList>("secondBatch");
        const QStringList all{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
        const QStringList withoutB{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")};
        // With nothing changed, all three go together and no second batch comes.
        QTest::newRow("left alone") << QStringLiteral("none") << all << QStringList();
        QTest::newRow("grows, no report yet")
            << QStringLiteral("grow") << withoutB << QStringList{QStringLiteral("b.jpg")};
        QTest::newRow("written again") << QStringLiteral("write") << withoutB << QStringList{QStringLiteral("b.jpg")};
        // A removed file is dropped, and no second batch follows.
        QTest::newRow("removed") << QStringLiteral("remove") << withoutB << QStringList();
        QTest::newRow("removed and made anew")
            << QStringLiteral("remake") << withoutB << QStringList{QStringLiteral("b.jpg")};
        // The next flush follows right behind; b keeps its place ahead of the newcomer.
        QTest::newRow("written again, and a new file")
            << QStringLiteral("write+new") << withoutB << QStringList{QStringLiteral("b.jpg"), QStringLiteral("d.jpg")};
        // d.jpg reported in mid-check is not part of this check, so the first batch stays whole
        // and d follows.
        QTest::newRow("a new file") << QStringLiteral("new") << all << QStringList{QStringLiteral("d.jpg")};
    }
    void sharedSizeCheck()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, firstBatch);
        QFETCH(QStringList, secondBatch);
        QTemporaryDir dir;
        Recorder recorder;
        // No observer here: the test feeds every report itself through report().
        auto handler = std::make_shared<ScriptedHandler>(recorder.callback(), QStringList(), QUIET);
        const auto path = [&](const QString& name) { return dir.filePath(name); };
        const QByteArray chunk(1000, 'x');
        const QString b = path(QStringLiteral("b.jpg"));
        // Holds the steady clock's tick count of the change. It is written inside the size check
        // and read by the test later, so it is atomic.
        std::atomic<Clock::rep> changedAt{0};
        handler->during_pause = [&] {
            // grow changes b's size without a report, so only the second size reading can see it.
            if (change == QLatin1String("grow")) {
                appendFile(b, chunk);
            } else if (change.startsWith(QLatin1String("write"))) {
                appendFile(b, chunk);
                handler->report(b);
            } else if (change == QLatin1String("remove")) {
                QFile::remove(b);
            } else if (change == QLatin1String("remake")) {
                // remake keeps the same size but reports the file anew.
                QFile::remove(b);
                writeFile(b, chunk);
                handler->report(b);
            }
            // Covers both new and write+new.
            if (change.endsWith(QLatin1String("new"))) {
                writeFile(path(QStringLiteral("d.jpg")), chunk);
                handler->report(path(QStringLiteral("d.jpg")));
            }
            changedAt = Clock::now().time_since_epoch().count();
        };
        // Reports a, b and c in that order, all caught by the same first check.
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            writeFile(path(QString::fromLatin1(name)), chunk);
            handler->report(path(QString::fromLatin1(name)));
        }

        const int expectedBatches = secondBatch.isEmpty() ? 1 : 2;
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), expectedBatches, 5000);
        // Nothing comes twice, and nothing is left over.
        QTest::qWait(int(QUIET * 1000) + 900);
        const auto deliveries = recorder.deliveries();
        QCOMPARE(deliveries.size(), expectedBatches);
        // Compared by bare names, the way the rows list them.
        const auto names = [](const QStringList& files) {
            QStringList result;
            for (const QString& file : files)
                result << QFileInfo(file).fileName();
            return result;
        };
        QCOMPARE(names(deliveries[0].files), firstBatch);
        if (!secondBatch.isEmpty()) {
            QCOMPARE(names(deliveries[1].files), secondBatch);
            // A file changed mid-check waits a whole quiet time before its next check.
            const Clock::time_point changed{Clock::duration(changedAt.load())};
            QVERIFY2(deliveries[1].at - changed >= std::chrono::duration<double>(QUIET),
                     "delivered before its own quiet time");
        }
        // Closes the handler before the recorder and folder that its callback uses go out of
        // scope.
        handler->close();
    }

    void burstIsDeliveredOnceInOrder()
    {
        // 2000 files of 16 KiB each.
        const int files = 2000;
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        watcher.start();

        QStringList written;
        const QByteArray content(16 * 1024, 'p');
        for (int i = 0; i < files; ++i) {
            // Not in name order, so the order of arrival is what the batch must keep.
            const QString path =
                dir.filePath(QStringLiteral("IMG_%1.JPG").arg((i * 7919) % files, 5, 10, QLatin1Char('0')));
            writeFile(path, content);
            written.append(path);
        }

        // Each file keeps its own time, so the burst may come in a few batches,
        // each holding the files ready at its moment.
        const auto delivered = [&recorder] {
            QStringList files;
            for (const auto& delivery : recorder.deliveries())
                files += delivery.files;
            return files;
        };
        // Up to a minute for all 2000 files to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(delivered().size(), files, 60000);
        // Anything delivered twice would show up shortly after.
        QTest::qWait(int(QUIET * 1000) + 900);
        watcher.stop();
        // The batches joined together must equal the write order exactly: no file lost, doubled or
        // moved.
        QCOMPARE(delivered(), written);
    }

    void vanishedFileIsDropped_data()
    {
        QTest::addColumn<int>("deleteAfterMs");
        QTest::newRow("before the quiet time ends") << 0;
        // 400 ms is past the 200 ms quiet time, so gone.jpg is deleted while the sizes are being
        // checked.
        QTest::newRow("while another file is checked") << 400;
    }
    void vanishedFileIsDropped()
    {
        QFETCH(int, deleteAfterMs);
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        watcher.start();

        // Both are written at once, then gone.jpg is deleted after deleteAfterMs.
        writeFile(dir.filePath(QStringLiteral("kept.jpg")));
        writeFile(dir.filePath(QStringLiteral("gone.jpg")));
        QThread::msleep(static_cast<unsigned long>(deleteAfterMs));
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("gone.jpg"))));

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        QTest::qWait(700);
        QCOMPARE(recorder.count(), 1);
        // Only kept.jpg is delivered.
        QCOMPARE(recorder.deliveries()[0].files, QStringList{dir.filePath(QStringLiteral("kept.jpg"))});
    }

    void fileRenamedIntoPlaceIsDelivered()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        watcher.start();

        // As tethering and copy programs do: write under another name, then rename.
        writeFile(dir.filePath(QStringLiteral("IMG_0001.JPG.part")), QByteArray(4096, 'j'));
        // The .part name is no photo; the rename to a photo name alone gets the file delivered.
        QVERIFY(QFile::rename(dir.filePath(QStringLiteral("IMG_0001.JPG.part")),
                              dir.filePath(QStringLiteral("IMG_0001.JPG"))));
        writeFile(outside.filePath(QStringLiteral("moved.jpg")));
        // A file renamed in from another folder arrives by a move, not a write.
        QCOMPARE(::rename(QFile::encodeName(outside.filePath(QStringLiteral("moved.jpg"))).constData(),
                          QFile::encodeName(dir.filePath(QStringLiteral("moved.jpg"))).constData()),
                 0);

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        // Both come in one batch, in the order they appeared.
        QCOMPARE(recorder.deliveries()[0].files, (QStringList{dir.filePath(QStringLiteral("IMG_0001.JPG")),
                                                              dir.filePath(QStringLiteral("moved.jpg"))}));
    }

    void startTwiceRunsOneObserverAndStopIsIdempotent()
    {
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        QVERIFY(!watcher.is_running());
        // stop on a watcher that was never started does nothing.
        watcher.stop();
        QVERIFY(!watcher.is_running());

        watcher.start();
        // A second start while running adds no second observer.
        watcher.start();
        QVERIFY(watcher.is_running());
        writeFile(dir.filePath(QStringLiteral("one.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        QTest::qWait(700);
        // Still one batch after 700 ms; a second observer would have delivered the file twice.
        QCOMPARE(recorder.count(), 1);
        QCOMPARE(recorder.deliveries()[0].files, QStringList{dir.filePath(QStringLiteral("one.jpg"))});

        watcher.stop();
        QVERIFY(!watcher.is_running());
        // A second stop after stopping does no harm.
        watcher.stop();

        // A new start begins afresh and still delivers.
        watcher.start();
        QVERIFY(watcher.is_running());
        writeFile(dir.filePath(QStringLiteral("two.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 2, 5000);
        // Only two.jpg: one.jpg is not delivered again after the restart.
        QCOMPARE(recorder.deliveries()[1].files, QStringList{dir.filePath(QStringLiteral("two.jpg"))});
    }

    void startOnUnwatchableFolderThrows_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file.jpg");
    }
    void startOnUnwatchableFolderThrows()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("file.jpg")));
        Recorder recorder;
        FolderWatcher watcher(dir.filePath(relative), recorder.callback(), {}, QUIET);
        // start throws for a missing folder or a plain file and leaves the watcher stopped, so the
        // stop that follows is still allowed.
        QVERIFY_EXCEPTION_THROWN(watcher.start(), std::system_error);
        QVERIFY(!watcher.is_running());
        watcher.stop();
    }

    void stopDropsPendingFiles_data()
    {
        QTest::addColumn<int>("stopAfterMs");
        // 50 ms is inside the 200 ms quiet time, while the timer is still armed.
        QTest::newRow("timer armed") << 50;
        // 600 ms is past the quiet time, while the files' sizes are being checked.
        QTest::newRow("sizes being checked") << 600;
    }
    void stopDropsPendingFiles()
    {
        QFETCH(int, stopAfterMs);
        QTemporaryDir dir;
        Recorder recorder;
        FolderWatcher watcher(dir.path(), recorder.callback(), {}, QUIET);
        watcher.start();
        for (int i = 0; i < 4; ++i)
            writeFile(dir.filePath(QStringLiteral("p%1.jpg").arg(i)));
        QThread::msleep(static_cast<unsigned long>(stopAfterMs));
        watcher.stop();
        QVERIFY(!watcher.is_running());
        // Long enough for any batch that outlived the stop to show up.
        QTest::qWait(2500);
        QCOMPARE(recorder.count(), 0);
    }

    void watchedFolderGoesAway_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("deleted") << false;
        QTest::newRow("moved away") << true;
    }
    void watchedFolderGoesAway()
    {
        QFETCH(bool, moved);
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(folder));
        Recorder recorder;
        FolderWatcher watcher(folder, recorder.callback(), {}, QUIET);
        watcher.start();
        // A photo still pending in the folder when the folder goes away.
        writeFile(folder + QStringLiteral("/pending.jpg"));

        if (moved)
            QVERIFY(QDir().rename(folder, parent.filePath(QStringLiteral("elsewhere"))));
        else
            QVERIFY(QDir(folder).removeRecursively());
        // The watcher stops by itself once its folder is deleted or moved.
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.is_running(), 2000);
        if (moved)
            writeFile(parent.filePath(QStringLiteral("elsewhere/late.jpg")));
        QTest::qWait(1000);
        // pending.jpg is dropped, not delivered.
        QCOMPARE(recorder.count(), 0);
        watcher.stop();
        QVERIFY(!watcher.is_running());

        // Once the folder is back, watching can start again.
        QVERIFY_EXCEPTION_THROWN(watcher.start(), std::system_error);
        QVERIFY(QDir().mkpath(folder));
        // Once the folder is made again, start succeeds and delivery resumes.
        watcher.start();
        QVERIFY(watcher.is_running());
        writeFile(folder + QStringLiteral("/again.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
        QCOMPARE(recorder.deliveries()[0].files, QStringList{folder + QStringLiteral("/again.jpg")});
    }

    // --- the observer --------------------------------------------------------------

    void observerOverflowReportsWhatWasLost()
    {
        // The kernel's inotify queue length is read from this proc file; without it the test
        // cannot size its burst.
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        if (!limitFile.open(QIODevice::ReadOnly))
            QSKIP("the kernel's event queue limit cannot be read");
        const int queueLimit = limitFile.readAll().trimmed().toInt();
        QVERIFY(queueLimit > 0);

        QTemporaryDir dir;
        // Made before the observer starts, so no report should ever name it.
        writeFile(dir.filePath(QStringLiteral("old.jpg")));
        auto handler = std::make_shared<BlockingHandler>();
        InotifyObserver observer;
        // Sends the folder's events to handler; start runs the observer on its own thread.
        observer.schedule(handler, dir.path());
        observer.start();

        writeFile(dir.filePath(QStringLiteral("first.jpg")));
        // The observer's thread is now held inside the report for first.jpg, so every later event
        // stays in the kernel queue.
        QTRY_VERIFY_WITH_TIMEOUT(handler->blocked(), 2000);

        // More reports than the queue holds; alternating files so the kernel cannot
        // merge them.
        const int fds[2] = {::open(QFile::encodeName(dir.filePath(QStringLiteral("a.bin"))).constData(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600),
                            ::open(QFile::encodeName(dir.filePath(QStringLiteral("b.bin"))).constData(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600)};
        QVERIFY(fds[0] >= 0 && fds[1] >= 0);
        // 1000 writes beyond the queue's size make sure it overflows.
        const int writes = queueLimit + 1000;
        for (int i = 0; i < writes; ++i)
            QCOMPARE(::write(fds[i % 2], "x", 1), ssize_t(1));
        ::close(fds[0]);
        ::close(fds[1]);
        // Its creation report is lost in the overflow.
        writeFile(dir.filePath(QStringLiteral("late.jpg")));

        handler->release();
        // late.jpg's own event was lost, yet its creation must be reported exactly once, so the
        // observer makes up for what the overflow dropped.
        QTRY_VERIFY_WITH_TIMEOUT(handler->count(QStringLiteral("created"), QStringLiteral("late.jpg")) == 1, 10000);
        const int modified = handler->count(QStringLiteral("modified"), QStringLiteral("a.bin")) +
                             handler->count(QStringLiteral("modified"), QStringLiteral("b.bin"));
        QVERIFY2(modified < writes, "the queue did not overflow, so this test proved nothing");
        // What was already reported, or never changed, is not reported again.
        QCOMPARE(handler->count(QString(), QStringLiteral("old.jpg")), 0);
        QCOMPARE(handler->count(QStringLiteral("created"), QStringLiteral("first.jpg")), 1);

        observer.stop();
        // join waits up to 2 s for the observer's thread to end.
        QVERIFY(observer.join(std::chrono::milliseconds(2000)));
        QVERIFY(!observer.is_alive());
    }

    // --- the re-armable timer ------------------------------------------------------

    void timerFiresOnceAfterItsDelay()
    {
        // The shared atomics are captured by value, so the callback keeps them alive for as long
        // as it can run.
        auto fired = std::make_shared<std::atomic<int>>(0);
        // Stores the firing time as a steady-clock tick count so it fits in an atomic.
        auto firedAt = std::make_shared<std::atomic<Clock::rep>>(0);
        DeadlineTimer timer([fired, firedAt] {
            *firedAt = Clock::now().time_since_epoch().count();
            ++*fired;
        });
        const auto armed = Clock::now();
        timer.arm(std::chrono::milliseconds(100));
        QVERIFY(timer.is_armed());
        QTRY_COMPARE_WITH_TIMEOUT(fired->load(), 1, 2000);
        // A timer that has fired is no longer armed.
        QVERIFY(!timer.is_armed());
        // It fires no sooner than its delay.
        QVERIFY(Clock::time_point(Clock::duration(firedAt->load())) - armed >= std::chrono::milliseconds(100));
        QTest::qWait(300);
        // One arm gives one call only.
        QCOMPARE(fired->load(), 1);
    }

    void reArmingPushesTheDeadlineBack()
    {
        auto fired = std::make_shared<std::atomic<int>>(0);
        auto firedAt = std::make_shared<std::atomic<Clock::rep>>(0);
        DeadlineTimer timer([fired, firedAt] {
            *firedAt = Clock::now().time_since_epoch().count();
            ++*fired;
        });
        // Armed for 300 ms, then armed again 200 ms later for another 300 ms.
        timer.arm(std::chrono::milliseconds(300));
        QThread::msleep(200);
        const auto rearmed = Clock::now();
        timer.arm(std::chrono::milliseconds(300));
        QTRY_COMPARE_WITH_TIMEOUT(fired->load(), 1, 2000);
        // It fires at least 300 ms after the second arm, about 500 ms after the first, not at the
        // first deadline.
        QVERIFY(Clock::time_point(Clock::duration(firedAt->load())) - rearmed >= std::chrono::milliseconds(300));
        QTest::qWait(400);
        // The first deadline did not fire on top of the second.
        QCOMPARE(fired->load(), 1);
    }

    void cancelledOrDestroyedTimerNeverFires()
    {
        auto fired = std::make_shared<std::atomic<int>>(0);
        DeadlineTimer cancelled([fired] { ++*fired; });
        cancelled.arm(std::chrono::milliseconds(100));
        // Cancelled before its 100 ms ran out.
        cancelled.cancel();
        QVERIFY(!cancelled.is_armed());
        {
            DeadlineTimer destroyed([fired] { ++*fired; });
            // Destroyed while still armed; its callback must not run afterwards.
            destroyed.arm(std::chrono::milliseconds(100));
        }
        // 400 ms, four times either delay, passes with no call.
        QTest::qWait(400);
        QCOMPARE(fired->load(), 0);
    }
};

// Runs these tests under a QCoreApplication instead of a GUI application.
QTEST_GUILESS_MAIN(TestWatcher)
#include "test_watcher.moc"
