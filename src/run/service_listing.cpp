/*
 * A name-to-size map, a known flag and the fetch time, all behind one mutex. replace sets all
 * three together. add changes one entry and leaves known and age as they were.
 */
#include "run/service_listing.h"

namespace kestrova {

void ServiceListing::replace(QHash<QString, qint64> sizes)
{
    std::lock_guard lock(_lock);
    _sizes = std::move(sizes);
    _known = true;
    _fetched_at = std::chrono::steady_clock::now();
}

std::optional<std::chrono::milliseconds> ServiceListing::age() const
{
    std::lock_guard lock(_lock);
    if (!_known)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _fetched_at);
}

void ServiceListing::add(const QString& name, qint64 size)
{
    std::lock_guard lock(_lock);
    // A name already present takes the new size.
    _sizes.insert(name, size);
}

bool ServiceListing::known() const
{
    std::lock_guard lock(_lock);
    return _known;
}

std::optional<qint64> ServiceListing::size_of(const QString& name) const
{
    std::lock_guard lock(_lock);
    const auto it = _sizes.constFind(name);
    if (it == _sizes.cend())
        return std::nullopt;
    return *it;
}

bool ServiceListing::holds(const QString& name, qint64 size) const
{
    const auto held = size_of(name);
    // size_of takes the lock itself; a held size of -1 never matches, so a listed photo without a
    // size counts as not held.
    return held && *held >= 0 && *held == size;
}

QHash<QString, qint64> ServiceListing::sizes() const
{
    std::lock_guard lock(_lock);
    // The map is copied out under the lock, so the caller reads it without holding it.
    return _sizes;
}

} // namespace kestrova
