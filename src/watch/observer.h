#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace kestrova {

// One change report for an entry of the watched folder.
struct FileSystemEvent
{
    QString src_path; // the watched folder's path as given, joined with the entry's name
    bool is_directory = false;
    // The report tells that a writer has finished with the file: it closed the
    // file after writing, or the file was moved in whole (renamed into place).
    bool writer_done = false;
};

// Which folders below a chosen one a scan and a watch take photos from.
struct FolderScope
{
    // Every folder below at any depth, except hidden ones (a name beginning
    // with ".") and those in `skipped`; without it, the chosen folder alone.
    bool subfolders = false;
    // Folders left out with all they hold (the program's own data folder,
    // should it lie below the chosen one), as absolute paths.
    QStringList skipped;
};

// Receives the reports of an observer, on the observer's own thread.
class FileSystemEventHandler
{
public:
    virtual ~FileSystemEventHandler() = default;
    virtual void on_created(const FileSystemEvent& event) = 0;
    virtual void on_modified(const FileSystemEvent& event) = 0;
    // The system's limit of watched folders was reached at `folder`: what
    // arrives there and below is not reported. Told once per observer.
    virtual void on_watch_limit(const QString& folder) { (void)folder; }
};

// A file-system observer: watches one folder (and the subfolders its scope
// takes, new ones too) and hands each creation and modification of an entry
// to its handler on a thread of its own,
// marking those that tell a writer has finished (where the platform says so).
// Each platform brings its own; make_observer() picks the one of this platform.
class Observer
{
public:
    virtual ~Observer() = default;

    // Attaches `handler` to `folder` and the subfolders `scope` takes. Throws
    // std::system_error when the folder itself cannot be watched (missing, not a
    // folder, no permission, the system's watch limit).
    virtual void schedule(std::shared_ptr<FileSystemEventHandler> handler, const QString& folder,
                          const FolderScope& scope = FolderScope()) = 0;
    // Starts the observer's thread. Throws std::system_error when it cannot.
    virtual void start() = 0;
    // Asks the thread to end; does not wait.
    virtual void stop() = 0;
    // Waits at most `timeout` for the thread to end; true once it has.
    virtual bool join(std::chrono::milliseconds timeout) = 0;
    // True while the thread runs. The thread also ends on its own when the folder
    // is deleted or moved away, since nothing can be reported for it any more.
    virtual bool is_alive() const = 0;
};

std::unique_ptr<Observer> make_observer();

// What FolderWatcher makes its observer with: make_observer unless replaced
// (tests put one in its place that loses every report).
using ObserverFactory = std::unique_ptr<Observer> (*)();
void set_observer_factory(ObserverFactory factory);

} // namespace kestrova
