#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

namespace kestrova {

// The photos a project holds on the service as far as the program knows: the
// latest listing the service gave, kept current with every photo the program
// stored since. Shared by the window's thread, which reads the listings, and
// the upload worker, which adds what it stores; any thread.
class ServiceListing
{
public:
    // A listing the service has just given: every name with its size in bytes
    // (-1 when it gave none). It replaces what was known.
    void replace(QHash<QString, qint64> sizes);
    // A photo the service said it stored, with the size that was sent.
    void add(const QString& name, qint64 size);
    // True once a listing has been had.
    bool known() const;
    // How long ago the latest listing was had; nothing when none was.
    std::optional<std::chrono::milliseconds> age() const;
    // The size the service holds under `name`; nothing when it holds no such
    // photo (or no listing has been had).
    std::optional<qint64> size_of(const QString& name) const;
    bool holds(const QString& name, qint64 size) const;
    // Every name it holds.
    QHash<QString, qint64> sizes() const;

private:
    mutable std::mutex _lock;
    QHash<QString, qint64> _sizes;
    bool _known = false;
    std::chrono::steady_clock::time_point _fetched_at;
};

} // namespace kestrova
