// Project and account actions outside an upload run: statistics, the project
// list, project creation, the FTP connection test and the Google Drive page.

#include "app/app_controller.h"

#include "app/controller_support.h"
#include "net/ftp/ftp_client.h"
#include "net/service_errors.h"
#include "net/service_url.h"
#include "store/settings.h"
#include "text/i18n.h"
#include "text/logger.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/new_project_dialog.h"
#include "ui/style.h"
#include "ui/system_page.h"
#include "ui/upload_page.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

#include <cstdio>

namespace kestrova {

using ui_main::GREEN;
using ui_main::RED;
using ui_main::YELLOW;

namespace {

// Timeouts in seconds, passed to the HTTP session calls below and to the FTP client of the
// connection test, which also gets the retry count.
constexpr int STATS_TIMEOUT_S = 5;
constexpr int PROJECTS_TIMEOUT_S = 5;
constexpr int CREATE_TIMEOUT_S = 10;
constexpr int DETAIL_TIMEOUT_S = 5;
constexpr int FTP_TEST_TIMEOUT_S = 5;
constexpr int FTP_TEST_MAX_RETRIES = 3;

// A record member as text: absent or null gives `fallback`, a text itself,
// anything else its JSON form.
QString member_text(const Config& record, const char* key, const QString& fallback = QString())
{
    // For example {"photo_count": 12} gives "12" through dump(), {"name": "Fair"} gives Fair
    // without quotes, and a missing or null "name" gives the fallback.
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return fallback;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Any status but 200 gives the fallback, so a refused /api/me still yields the level the session
// already knew instead of an empty record.
Config body_or(const http::Response& response, Config fallback)
{
    return response.status_code == 200 ? response.json() : std::move(fallback);
}

// The three records of a statistics refresh, read on the service thread.
struct Statistics
{
    // Each holds the service's body for its request, or the fallback that body_or put in its
    // place.
    Config stats, me, sub_info;
};

} // namespace

// Disables each button whose kind of exchange is out and says why in its tooltip. Callers run it
// after every change to _out, so the buttons follow the counters. Without a window there is
// nothing to show.
void AppController::_show_service_busy()
{
    if (!_win)
        return;
    UploadPage* page = _win->upload_page();
    const auto show = [](QPushButton* button, bool busy, const QString& busy_text) {
        button->setEnabled(!busy);
        button->setToolTip(busy ? busy_text : QString());
    };
    show(page->btn_refresh, _out.project_lists > 0, _t(QStringLiteral("loading_list")));
    show(page->btn_new_project, _out.creating_project, _t(QStringLiteral("creating_project")));
    show(_win->system_page()->btn_system_refresh, _out.stats, _t(QStringLiteral("refreshing")));
}

void AppController::refresh_dashboard_stats()
{
    // The timer keeps ticking while a slow refresh is out: one at a time.
    if (!_win || _out.stats)
        return;
    // Set before sending and cleared first thing in the reply handler, whatever the outcome, so
    // one failed refresh never blocks the next tick.
    _out.stats = true;
    _show_service_busy();
    _service->send(
        _signed_in,
        [access = service_access(), known_level = _level.value_or(1)] {
            http::Session session = access.session();
            const auto get = [&](const char* path) {
                return session.get(access.url(QString::fromLatin1(path)).toStdString(), STATS_TIMEOUT_S);
            };
            Statistics records;
            // The three requests go one after another, each with its own STATS_TIMEOUT_S, so an
            // unreachable service can hold the refresh for about three timeouts.
            records.stats = body_or(get("/api/stats"), Config::object());
            records.me = body_or(get("/api/me"), Config{{"level", known_level}});
            records.sub_info = body_or(get("/api/subscriptions/me"), Config::object());
            return records;
        },
        [this](ServiceReply<Statistics> reply) {
            _out.stats = false;
            _show_service_busy();
            try {
                const Statistics& records = reply.get();
                _win->update_dashboard_stats(records.stats, records.me);
                _win->update_system_overview(records.stats, records.me, records.sub_info, true);
                // Delivery hears that the service answered only when all three records came back
                // without an exception.
                _delivery->service_reached(true);
            } catch (const std::exception& e) {
                std::printf("Error refreshing dashboard stats: %s\n", e.what());
                std::fflush(stdout);
                // A failure draws the overview as offline from what is known locally: the user
                // name, and the level (1 when none is known).
                _win->update_system_overview(
                    Config::object(), Config{{"username", _username.toStdString()}, {"level", _level.value_or(1)}},
                    Config::object(), false);
            }
        });
}

void AppController::fetch_projects_from_web()
{
    // No follow-up and not quiet, so the status line shows the loading and then the result.
    _fetch_projects({});
}

void AppController::_fetch_projects(std::function<void(bool listed)> then, bool quiet)
{
    if (!quiet)
        _win->set_status(_t(QStringLiteral("loading_list")), YELLOW);
    // A count, not a flag: a user refresh and create_project's follow-up list can be out together,
    // and the refresh button stays disabled until every one is back.
    ++_out.project_lists;
    _show_service_busy();
    _service->send(
        _signed_in,
        [access = service_access()] {
            return access.session().get(access.url(QStringLiteral("/api/projects")).toStdString(), PROJECTS_TIMEOUT_S);
        },
        [this, then, quiet](ServiceReply<http::Response> reply) {
            // Decremented before the list is applied, and `then` runs whether or not it was, so a
            // failed list never leaves the button disabled or a caller waiting.
            --_out.project_lists;
            _show_service_busy();
            const bool listed = _apply_project_list(reply, quiet);
            if (then)
                then(listed);
        });
}

bool AppController::_apply_project_list(ServiceReply<http::Response>& reply, bool quiet)
{
    QComboBox* combo = _win->cmb_project_slug;
    // A quiet refresh that fails leaves the list and the status line as they were.
    const auto show_status = [this, quiet](const QString& text, const QString& colour) {
        if (!quiet)
            _win->set_status(text, colour);
    };
    try {
        const http::Response& response = reply.get();
        if (response.status_code != 200) {
            // A non-200 answer leaves the combo as it was and puts the status code in the status
            // line.
            show_status(_t(QStringLiteral("list_loaded_fail"), QString::number(response.status_code)), RED);
            return false;
        }
        const Config projects = response.json();
        // Thrown here and caught below, a body that is not an array is reported like any other
        // service failure, before the combo is cleared.
        if (!projects.is_array())
            throw http::InvalidJson("the project list is not a JSON array");

        // The project on view stays chosen; before any, the one chosen last time.
        const QVariant current = combo->currentData();
        // The placeholder row carries no data, so when nothing is chosen the slug in the session
        // configuration is used. For example, with "fair-2" on view and still listed, the rebuilt
        // list selects it again; otherwise it shows the placeholder at index 0.
        const QString remembered = current.isValid() ? current.toString() : _project_slug_of(_cfg);
        combo->clear();
        combo->addItem(_t(QStringLiteral("select_project")));
        int selected = 0;
        for (const Config& project : projects) {
            if (!project.is_object())
                throw http::InvalidJson("a project in the list is not a JSON object");
            const QString name = member_text(project, "name", QStringLiteral("Unknown"));
            const QString slug = member_text(project, "slug");
            const QString photo_count = member_text(project, "photo_count", QStringLiteral("0"));
            // Each row shows e.g. "Spring Fair  (42 completed)" in the user's language. It keeps
            // the slug as its data and the bare name under PROJECT_NAME_ROLE.
            combo->addItem(name + QStringLiteral("  (") + photo_count + QLatin1Char(' ') +
                               _t(QStringLiteral("completed")) + QLatin1Char(')'),
                           slug);
            combo->setItemData(combo->count() - 1, name, UploadPage::PROJECT_NAME_ROLE);
            if (slug == remembered)
                selected = combo->count() - 1;
        }
        combo->setCurrentIndex(selected);
        show_status(_t(QStringLiteral("list_loaded_ok")), GREEN);
        return true;
    } catch (const std::exception& e) {
        // Transport and JSON errors land here: logged in their own words and shown through
        // service_failure_text unless quiet.
        _log_failure(QStringLiteral("project_list_failed"), e);
        show_status(service_failure_text(e), RED);
    }
    return false;
}

void AppController::_remember_project(const QString& slug)
{
    // Until the session configuration is loaded it has no session id, and nothing is set or saved.
    if (!_cfg.contains(config_name(ConfigKey::SessionId)))
        return; // not loaded yet
    _cfg[config_name(ConfigKey::FtpProjectSlug)] = slug.toStdString();
    // Not remembering it is no reason to bother the user: the choice itself has worked.
    try {
        save_config(_cfg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not remember the project: %s\n", e.what());
    }
}

void AppController::create_project_dialog()
{
    // One creation at a time; while one is out the dialog does not even open.
    if (_out.creating_project)
        return;
    NewProjectDialog dialog(_win.get());
    // Cancelling or leaving the name empty sends nothing.
    if (dialogs::exec(dialog) != QDialog::Accepted || dialog.name().isEmpty())
        return;

    create_project(dialog.name(), dialog.description(), dialog.line_require_project_scan(),
                   [this](std::optional<CreatedProject> created) {
                       if (created) {
                           _win->set_status(_t(QStringLiteral("project_created")), GREEN);
                           dialogs::information(_win.get(), _t(QStringLiteral("project_create_success_title")),
                                                _t(QStringLiteral("project_create_success"), created->name));
                       } else {
                           _win->set_status(_t(QStringLiteral("project_create_fail_title")), RED);
                       }
                   });
}

void AppController::create_project(const QString& name, const QString& description, bool line_require_project_scan,
                                   std::function<void(std::optional<CreatedProject>)> done)
{
    // Held through both exchanges, the creation and the list fetched after it, and cleared in
    // either branch before `done` runs.
    _out.creating_project = true;
    _win->set_status(_t(QStringLiteral("creating_project")), YELLOW);
    _show_service_busy();
    // Every project is created with is_public 1; the scan choice goes as a JSON boolean.
    const Config body{{"name", name.toStdString()},
                      {"description", description.toStdString()},
                      {"is_public", 1},
                      {"line_require_project_scan", line_require_project_scan}};
    _service->send(
        _signed_in,
        [access = service_access(), body] {
            return access.session().post_json(access.url(QStringLiteral("/api/projects")).toStdString(), body,
                                              CREATE_TIMEOUT_S);
        },
        [this, name, done](ServiceReply<http::Response> reply) {
            // _take_created_project has already shown any failure, so `done` only hears that there
            // is no project.
            const std::optional<CreatedProject> created = _take_created_project(reply, name);
            if (!created) {
                _out.creating_project = false;
                _show_service_busy();
                done(std::nullopt);
                return;
            }
            // The new project is chosen once the list that holds it is in.
            _fetch_projects([this, created, done](bool) {
                const int index = _win->cmb_project_slug->findData(created->slug);
                if (index >= 0)
                    _win->cmb_project_slug->setCurrentIndex(index);
                _out.creating_project = false;
                _show_service_busy();
                done(created);
            });
        });
}

std::optional<CreatedProject> AppController::_take_created_project(ServiceReply<http::Response>& reply,
                                                                   const QString& name)
{
    try {
        const http::Response& response = reply.get();
        // Both 200 and 201 count as created. Without a slug the id is used, so {"id": 17} gives
        // "17"; without a name, the one typed is used.
        if (response.status_code == 200 || response.status_code == 201) {
            const Config data = response.json();
            if (!data.is_object())
                throw http::InvalidJson("the service's answer is not a JSON object");
            QString slug = member_text(data, "slug");
            if (slug.isEmpty())
                slug = member_text(data, "id");
            return CreatedProject{slug, member_text(data, "name", name)};
        }

        // A refusal with an empty body gives the generic reason. Otherwise the body must be a JSON
        // object, and its "error" member is the reason, or the whole body text when that member is
        // missing.
        const QString body_text = response.text();
        QString error = _t(QStringLiteral("svc_refused_without_reason"));
        if (!body_text.isEmpty()) {
            const Config data = response.json();
            if (!data.is_object())
                throw http::InvalidJson("the service's answer is not a JSON object");
            error = member_text(data, "error", body_text);
        }
        // A refusal the program knows is said in the user's language; the log keeps the service's words.
        if (const char* known = known_service_failure(response.status_code, error, ServiceExchange::Other)) {
            if (_logger)
                _logger->warn(
                    QStringLiteral("project_create_refused"),
                    {{QStringLiteral("status"), int(response.status_code)}, {QStringLiteral("error"), error}});
            error = _t(QString::fromLatin1(known));
        }
        dialogs::critical(_win.get(), _t(QStringLiteral("project_create_fail_title")),
                          _t(QStringLiteral("server_response"), error));
    } catch (const std::exception& e) {
        _log_failure(QStringLiteral("project_create_failed"), e);
        dialogs::critical(_win.get(), _t(QStringLiteral("conn_failed_title")), service_failure_text(e));
    }
    return std::nullopt;
}

void AppController::test_connection()
{
    // One test at a time; the flag is set only once a project is known to be chosen.
    if (_out.testing_connection)
        return;
    _win->set_status(_t(QStringLiteral("conn_testing")), YELLOW);

    // The page's settings, read as an FTP run would read them.
    const Config cfg = make_run_config(_win->upload_choices(), _run_access(), RunTransport::Ftp);
    QString host = config_text(cfg, ConfigKey::FtpHost, ConfigScope::Run);
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    const int port = config_int(cfg, ConfigKey::FtpPort, ConfigScope::Run);
    const QString slug = _project_slug_of(cfg);

    if (slug.isEmpty()) {
        dialogs::critical(_win.get(), _t(QStringLiteral("no_project_selected")),
                          _t(QStringLiteral("project_not_selected_msg")));
        _win->set_status(_t(QStringLiteral("project_not_selected_short")), RED);
        return;
    }

    const bool use_passive = config_bool(cfg, ConfigKey::FtpPassive, ConfigScope::Run);
    const bool use_tls = config_bool(cfg, ConfigKey::FtpTls, ConfigScope::Run);
    // The name and password are copied now; the client is made and tested later on the service
    // thread, away from the GUI.
    const auto test_ftp = [host, port, user = _username, pw = _password, use_passive, use_tls] {
        FTPClient ftp(host, port, user, pw, use_passive, use_tls, FTP_TEST_MAX_RETRIES, FTP_TEST_TIMEOUT_S);
        return ftp.test_connection();
    };

    _out.testing_connection = true;
    _service->send(
        _signed_in,
        [access = service_access(), slug] {
            return access.session().get(access.url(project_path(slug)).toStdString(), DETAIL_TIMEOUT_S);
        },
        [this, host, port, test_ftp](ServiceReply<http::Response> reply) {
            try {
                // First the project detail: only a 404 stops the test. Other statuses pass
                // silently, and a failed request only warns before the FTP test still runs.
                if (reply.get().status_code == 404) {
                    dialogs::critical(_win.get(), _t(QStringLiteral("project_not_found")),
                                      _t(QStringLiteral("project_not_found_msg")));
                    _win->set_status(_t(QStringLiteral("project_missing_short")), RED);
                    // The 404 branch sends no second exchange, so it releases the flag itself.
                    _out.testing_connection = false;
                    return;
                }
            } catch (const std::exception& e) {
                _log_failure(QStringLiteral("project_check_failed"), e);
                dialogs::warning(_win.get(), _t(QStringLiteral("cannot_verify_project")), service_failure_text(e));
            }
            // The FTP test is a second exchange on the service thread. An exception from the
            // client becomes a failed result carrying its message, and the flag is released either
            // way.
            _service->send(_signed_in, test_ftp, [this, host, port](ServiceReply<std::pair<bool, QString>> reply) {
                _out.testing_connection = false;
                std::pair<bool, QString> result;
                try {
                    result = reply.get();
                } catch (const std::exception& e) {
                    result = {false, QString::fromUtf8(e.what())};
                }
                _show_connection_test_result(result.first, result.second, host, port);
            });
        });
}

void AppController::_show_connection_test_result(bool connected, const QString& message, const QString& host, int port)
{
    if (connected) {
        dialogs::information(_win.get(), _t(QStringLiteral("conn_success_title")),
                             _t(QStringLiteral("conn_success_msg")));
        _win->set_status(_t(QStringLiteral("upload_ready")), GREEN);
        _log_info(QStringLiteral("ftp_test_success"), {{QStringLiteral("host"), host}, {QStringLiteral("port"), port}});
    } else {
        // The FTP library's words go to the activity log below, not to the photographer.
        dialogs::critical(_win.get(), _t(QStringLiteral("conn_failed_title")), _t(QStringLiteral("conn_failed_msg")));
        _win->set_status(_t(QStringLiteral("conn_failed_short")), RED);
        if (_logger)
            _logger->error(QStringLiteral("ftp_test_failed"), {{QStringLiteral("error"), message}});
    }
}

void AppController::_log_failure(const QString& event, const std::exception& e)
{
    if (_logger)
        _logger->warn(event, {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
}

void AppController::open_google_drive_sync()
{
    // The page sits on the service the session talks to; a browser that cannot be opened is
    // reported only while a window exists.
    const bool opened = QDesktopServices::openUrl(QUrl(service_endpoint(QStringLiteral("/google-drive-sync"))));
    if (!opened && _win)
        dialogs::warning(_win.get(), QStringLiteral("Google Drive"), _t(QStringLiteral("drive_open_failed")));
}

} // namespace kestrova
