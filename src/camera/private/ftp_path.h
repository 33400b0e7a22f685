#pragma once

#include <QString>

#include <optional>

// Paths as a camera names them. The camera sees the receiving folder as "/";
// whatever it sends is turned into a clean path below that, or refused, before
// anything touches the disk.
namespace kestrova::camera {

// Room is left for the "-9999" a taken name may get, within a file system's 255.
constexpr int MAX_NAME_BYTES = 240;
constexpr int MAX_PATH_BYTES = 1024;
constexpr int MAX_DEPTH = 32;

// `given` (absolute, or relative to `cwd`, itself a clean path) as a clean
// path: "/" or "/a/b", no "." or ".." left, no empty part. Nothing when it is
// refused: it climbs above "/"; a part holds a backslash, a control character
// (NUL among them) or one of : * ? " < > | (names no photo has and that other
// systems cannot store); a part starts with "." (hidden: the receiver's own
// files live there) or ends with a space or a dot; a part is longer than
// MAX_NAME_BYTES, the whole longer than MAX_PATH_BYTES, or deeper than MAX_DEPTH.
std::optional<QString> resolve(const QString& cwd, const QString& given);

// The folder of a clean path ("/" for "/a") and its last part ("a"; empty for "/").
QString parent_of(const QString& clean);
QString name_of(const QString& clean);

// The file system path of a clean path below `root`.
QString on_disk(const QString& root, const QString& clean);

// Whether `path`, with every link in it followed, is `root` or lies below it
// (`root` itself given with its links followed). False when `path` does not exist.
bool stays_inside(const QString& root, const QString& path);

// The path as the camera reads it in a reply: a double quote doubled (RFC 959).
QString quoted(const QString& clean);

} // namespace kestrova::camera
