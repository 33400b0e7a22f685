/*
 * Sends the same photos through a throttled link twice and prints, for each way, the seconds taken
 * and the connections the link accepted per photo. compare_kept_alive_uploads logs in, builds the
 * upload headers from the returned session id and points the upload URL at the link's port. It
 * then passes each way of uploading to send_all: first a plain upload_photo call per photo, then
 * one http::Session shared by every photo. send_all fails the benchmark on any photo not answered
 * as stored.
 */
#include "kept_alive_uploads.h"

#include "bench_support.h"
#include "net/photo_upload.h"
#include "online_bench_support.h"
#include "throttled_link.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <functional>

namespace kestrova::bench {

namespace {

struct Sent
{
    double seconds = 0;
    int connections = 0;
};

Sent send_all(ThrottledLink& link, const QStringList& photos, const QString& prefix,
              const std::function<http::Response(const QString& path, const QString& name)>& upload)
{
    const int connections_before = link.connections();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < photos.size(); ++i) {
        const QString name = prefix + QString::number(i) + QStringLiteral(".jpg");
        if (read_upload_answer(upload(photos[i], name), name, QFileInfo(photos[i]).size()) != UploadAnswer::Stored)
            fail(QStringLiteral("the stand-in did not store ") + name);
    }
    // Connections are the change in the link's counter over this run, so earlier connections are
    // not counted; 2.5e9 ns elapsed gives 2.5 seconds.
    return {double(clock.nsecsElapsed()) / 1e9, link.connections() - connections_before};
}

} // namespace

void compare_kept_alive_uploads(const std::string& label, const QString& direct_url, ThrottledLink& link,
                                const http::TlsOptions& tls, const QStringList& photos)
{
    // The login goes to direct_url, not through the link, so it adds no connection to either
    // count.
    const auto login =
        http::post_json(direct_url.toStdString() + "/api/app-login",
                        {{"username", "demo"}, {"password", "demo"}, {"device_type", "desktop"}}, {}, 10, tls);
    const http::Headers headers =
        upload_headers(QString::fromStdString(login.json().at("sessionId").get<std::string>()));
    QUrl through(direct_url);
    // Only the port changes, so the uploads keep the host and scheme but pass through the
    // throttle.
    through.setPort(link.port());
    const QString url = upload_url_for(through.toString(), QStringLiteral("wedding-day-2024"), QString());

    const Sent before =
        send_all(link, photos, QStringLiteral("before_"), [&](const QString& path, const QString& name) {
            return upload_photo(url, headers, path, name, 60, tls);
        });
    http::Session session(tls, http::Session::Cookies::None);
    // The prefix differs from the first run's, so no name repeats across the two runs.
    const Sent kept = send_all(link, photos, QStringLiteral("kept_"), [&](const QString& path, const QString& name) {
        return upload_photo(session, url, headers, path, name, 60);
    });

    const std::string name = "upload_" + label + "_";
    const std::string n = std::to_string(photos.size());
    // Divided by the photo count: 20 connections for 20 photos gives 1.0.
    print(name + "connections_per_photo_before", double(before.connections) / photos.size());
    print(name + "connections_per_photo_kept_alive", double(kept.connections) / photos.size());
    print(name + n + "_photos_s_before", before.seconds);
    print(name + n + "_photos_s_kept_alive", kept.seconds);
    // Below 1 means the kept-alive run was faster; 4 s over 8 s gives 0.5.
    print(name + n + "_photos_time_ratio_kept_alive_to_before", kept.seconds / before.seconds);
}

} // namespace kestrova::bench
