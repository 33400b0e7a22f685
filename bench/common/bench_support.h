#pragma once

// Helpers shared by the benchmarks: figures, photo files, plain tools timed side
// by side. Every benchmark prints "name: value" lines.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace kestrova::bench {

double median(std::vector<double> values);

// One "name: value" line, flushed at once.
void print(const std::string& name, double value);

// `bytes` bytes that do not compress, the same for the same seed.
void write_random_file(const QString& path, qint64 bytes, quint64 seed);

// `count` such files in `folder` (made when missing), named by `name_pattern`
// with the file's number (four digits, from 0) for "%1"; their seeds are 1 to
// `count`. Returns their paths in order.
QStringList write_random_files(const QString& folder, const QString& name_pattern, int count, qint64 bytes);

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
qint64 proc_status_kib(const char* field);
// Resets this process's peak resident memory (VmHWM) to the current figure.
bool reset_peak_rss();
// Bytes the C library's allocator has handed out and not yet had back (glibc's
// mallinfo2: in use in the arenas plus in blocks of their own).
qint64 live_heap_bytes();

// Runs a program to its end; seconds of wall time. Ends the benchmark when the
// program fails.
double run_process(const QString& program, const QStringList& args);

// Seconds that curl needs to send `files` to `upload_url` one by one, one curl
// process per file, with the headers the program sends.
double curl_upload_time(const QStringList& files, const QString& upload_url, const QString& app_session);

} // namespace kestrova::bench
