#pragma once

#include "watch/observer.h"

#include <memory>
#include <thread>

namespace kestrova {

// The Linux observer: one inotify watch on the folder, and with subfolders one on
// each subfolder taken, read by a thread of its own that sleeps in poll() until
// the kernel or stop() wakes it. A subfolder that appears is watched at once and
// what it already holds (a folder copied or moved in whole) is reported as
// created; one that goes away is forgotten. Folders reached by a link are not
// entered, so a link cannot lead the watch in circles.
//
// Report mapping: IN_CREATE and IN_MOVED_TO are creations (so a file written under
// a temporary name and renamed into place is reported under its final name),
// IN_MODIFY and IN_CLOSE_WRITE are modifications; IN_ISDIR marks directory entries.
//
// When the kernel's event queue overflows, reports have been lost. The thread keeps
// a record of every entry's inode, size and modification time, brought up to date
// by each report, and on an overflow lists the folder again: a name it did not know
// (or whose inode changed) is reported as created, a known name whose size or
// modification time changed as modified. Entries that did not change are not
// reported again, so files that were already handled are not handled twice.
//
// When the folder is deleted, moved away or its file system unmounted, the thread
// ends: is_alive() turns false and stop()/join() still work.
class InotifyObserver : public Observer
{
public:
    InotifyObserver();
    // Stops the thread; if it is still busy in the handler, leaves it to end on its
    // own rather than wait.
    ~InotifyObserver() override;

    void schedule(std::shared_ptr<FileSystemEventHandler> handler, const QString& folder,
                  const FolderScope& scope = FolderScope()) override;
    void start() override;
    void stop() override;
    bool join(std::chrono::milliseconds timeout) override;
    bool is_alive() const override;

private:
    struct State;
    static void _run(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
    std::thread _thread;
};

} // namespace kestrova
