#include "app/run_preparation.h"

#include "app/app_controller.h"
#include "app/send_names.h"
#include "app/session_photos.h"
#include "net/http.h"
#include "net/service_url.h"
#include "platform/files.h"
#include "text/i18n.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>

namespace kestrova {

namespace {

constexpr int DUPLICATE_CHECK_TIMEOUT_S = 5;

// The project's photo names with their sizes, read on the service thread.
ProjectPhotos fetch_project_photos(const ServiceAccess& access, const QString& slug)
{
    ProjectPhotos project;
    const http::Response response =
        access.session().get(access.url(project_path(slug)).toStdString(), DUPLICATE_CHECK_TIMEOUT_S);
    if (response.status_code != 200) {
        project.failure = QStringLiteral("HTTP ") + QString::number(response.status_code);
        return project;
    }
    try {
        const Config detail = response.json();
        const auto photos = detail.find("photos");
        if (photos != detail.end()) {
            for (const auto& photo : photos->get_ref<const Config::array_t&>()) {
                const auto size = photo.find("size");
                project.sizes.insert(QString::fromStdString(photo.at("filename").get<std::string>()),
                                     size != photo.end() && size->is_number() ? size->get<qint64>() : -1);
            }
        }
    } catch (const std::exception&) {
        project.sizes.clear();
        project.unreadable = true;
    }
    return project;
}

} // namespace

RunPreparation::RunPreparation(ServiceClient* service, ServiceClient* files, SessionPhotos& photos,
                               SendNames& send_names, QWidget* dialog_parent, Reports reports, QObject* parent)
    : QObject(parent)
    , _service(service)
    , _files(files)
    , _photos(photos)
    , _send_names(send_names)
    , _dialog_parent(dialog_parent)
    , _reports(std::move(reports))
{}

void RunPreparation::start(const QStringList& files, const ServiceAccess& access, const QString& slug,
                           const QString& session_id, const UploadTarget& target,
                           std::function<void(const QStringList&)> done)
{
    _session_id = session_id;
    _target = target;
    _done = std::move(done);
    _reports.status(_t(QStringLiteral("checking_names")));
    _service->send(
        this, [access, slug] { return fetch_project_photos(access, slug); },
        [this, files](ServiceReply<ProjectPhotos> reply) {
            ProjectPhotos project;
            try {
                project = reply.get();
            } catch (const std::exception& e) {
                project.failure = QString::fromUtf8(e.what());
                project.unreached = dynamic_cast<const http::HttpError*>(&e) != nullptr;
            }
            if (project.unreadable)
                project.failure = _t(QStringLiteral("dup_check_unreadable"));
            if (project.failure.isEmpty())
                _reports.service_reached();
            _resolve(files, project);
        });
}

void RunPreparation::_resolve(const QStringList& files, const ProjectPhotos& project)
{
    if (!project.failure.isEmpty()) {
        // The run goes on unchecked, and the photographer learns that names
        // were not checked. A photo sent again after a passing failure waits
        // for a check that works instead: its earlier try may have been stored
        // after all, and it must not be stored twice.
        _reports.log(_t(QStringLiteral("dup_check_failed_log"), project.failure));
        QStringList unchecked;
        QStringList held;
        for (const QString& path : files)
            (_photos.is_retry(path) ? held : unchecked) << path;
        _reports.retry_later(held, "retry_held_log", project.unreached);
        _done(unchecked);
        return;
    }

    // A name on the service that this program sent from the same content is no
    // duplicate: the photo is there already, and is neither asked about nor
    // sent again. The files are read on a thread of their own.
    QStringList named;
    for (const QString& path : files) {
        if (project.sizes.contains(_send_names.name_for(path)))
            named << path;
    }
    if (named.isEmpty()) {
        _done(files);
        return;
    }
    _files->send(
        this, [session_id = _session_id, target = _target, named] { return sent_earlier(session_id, target, named); },
        [this, files, project](ServiceReply<QSet<QString>> reply) {
            QSet<QString> sent;
            try {
                sent = reply.get();
            } catch (const std::exception&) {
                // The manifest cannot be read: every such name is asked about.
            }
            QStringList rest;
            for (const QString& path : files) {
                if (!sent.contains(path)) {
                    rest << path;
                    continue;
                }
                _photos.sent(path);
                _reports.record(path, PhotoResult::AlreadySent, QString());
            }
            _ask(rest, project);
        });
}

void RunPreparation::_ask(const QStringList& files, const ProjectPhotos& project)
{
    // A retry that finds its own name on the service: when the stored photo has
    // the size of what its earlier try sent (a copy at the chosen size, or the
    // file), that try arrived after all and it is not sent again; otherwise
    // the user decides, as for any duplicate, unless they already chose to
    // overwrite it.
    QStringList list;
    QStringList duplicates;
    for (const QString& path : files) {
        const QString name = _send_names.name_for(path);
        const auto stored = project.sizes.constFind(name);
        if (stored == project.sizes.cend()) {
            list << path;
            continue;
        }
        const bool retry = _photos.is_retry(path);
        if (retry && !_photos.overwrite_was_chosen(path) && *stored >= 0 && *stored == _photos.size_sent(path)) {
            _photos.sent(path);
            _reports.record(path, PhotoResult::AlreadySent, QString());
            _reports.log(_t(QStringLiteral("already_on_service_log"), name));
            continue;
        }
        list << path;
        // The user's Overwrite holds for this version of the file, also when it
        // is checked again (a retry, or a run that could no longer take it).
        if (!_photos.overwrite_was_chosen(path))
            duplicates << path;
    }
    if (duplicates.isEmpty()) {
        _done(list);
        return;
    }

    QStringList names;
    for (const QString& path : duplicates)
        names << _send_names.name_for(path);
    // The dialog waits for the user; the preparation may end meanwhile (Stop,
    // a sign-out), and this object with it.
    const QPointer<RunPreparation> alive(this);
    const dialogs::DuplicateDecision decision = dialogs::ask_about_duplicates(_dialog_parent, names);
    if (!alive)
        return;
    const QSet<QString> duplicate_set(duplicates.cbegin(), duplicates.cend());
    if (decision == dialogs::DuplicateDecision::Overwrite) {
        for (const QString& path : duplicates)
            _photos.overwrite_chosen(path);
        _done(list);
    } else if (decision == dialogs::DuplicateDecision::Rename) {
        const QStringList known = project.sizes.keys();
        _make_renamed_copies(list, duplicate_set, QSet<QString>(known.cbegin(), known.cend()));
    } else {
        // Skipped, or the dialog closed without a choice: nothing is replaced.
        QStringList kept;
        for (const QString& path : list) {
            if (duplicate_set.contains(path)) {
                _photos.let_go(path);
                _reports.record(path, PhotoResult::Skipped, QString());
            } else {
                kept << path;
            }
        }
        _done(kept);
    }
}

void RunPreparation::_make_renamed_copies(const QStringList& files, const QSet<QString>& duplicates,
                                          QSet<QString> known)
{
    // The new names are chosen here, the copies made on a thread of their own.
    QList<QPair<QString, QString>> copies; // duplicate, copy
    for (const QString& path : files) {
        if (!duplicates.contains(path))
            continue;
        const QFileInfo original(path);
        const QDir folder = original.dir();
        QString new_name = unique_name(original.fileName(), known);
        while (QFileInfo::exists(folder.filePath(new_name))) {
            known.insert(new_name);
            new_name = unique_name(original.fileName(), known);
        }
        known.insert(new_name);
        copies.append({path, folder.filePath(new_name)});
        // Its report from the watcher, should it come first, is no new photo.
        _copies_being_made.insert(copies.last().second);
    }
    _reports.status(_t(QStringLiteral("making_copies")));
    _files->send(
        this,
        [copies] {
            QStringList errors;
            for (const auto& copy : copies)
                errors << copy_file_with_attributes(copy.first, copy.second);
            return errors;
        },
        [this, files, duplicates, copies](ServiceReply<QStringList> reply) {
            for (const auto& copy : copies)
                _copies_being_made.remove(copy.second);
            _on_copies_made(files, duplicates, copies, reply.get());
        });
}

void RunPreparation::_on_copies_made(const QStringList& files, const QSet<QString>& duplicates,
                                     const QList<QPair<QString, QString>>& copies, const QStringList& errors)
{
    QHash<QString, QString> copy_of;
    QStringList failures;
    for (int i = 0; i < copies.size(); ++i) {
        const QString& path = copies[i].first;
        const QString& copy = copies[i].second;
        if (errors[i].isEmpty()) {
            // The copy goes in this run; taken now, the watcher's report of it
            // is recognised as no new photo.
            _photos.let_go(path);
            _photos.take(copy);
            _send_names.add({copy});
            copy_of.insert(path, copy);
        } else {
            _photos.failed(path);
            _reports.record(path, PhotoResult::Failed, _t(QStringLiteral("rename_copy_failed_reason"), errors[i]));
            failures << QFileInfo(path).fileName() + QStringLiteral(" → ") + QFileInfo(copy).fileName() +
                            QStringLiteral(": ") + errors[i];
        }
    }
    // A duplicate whose copy failed is left out rather than sent under its own
    // name, which the user has just declined.
    QStringList renamed;
    for (const QString& path : files) {
        if (!duplicates.contains(path))
            renamed << path;
        else if (copy_of.contains(path))
            renamed << copy_of.value(path);
    }
    if (!failures.isEmpty()) {
        const QPointer<RunPreparation> alive(this);
        dialogs::warning(_dialog_parent, _t(QStringLiteral("duplicate_found")),
                         _t(QStringLiteral("rename_copy_failed")) + QStringLiteral("\n\n") +
                             failures.join(QLatin1Char('\n')));
        if (!alive)
            return;
    }
    _done(renamed);
}

QString RunPreparation::unique_name(const QString& name, const QSet<QString>& existing)
{
    // The last extension, as long as its dot is not one of the name's leading dots.
    int leading_dots = 0;
    while (leading_dots < name.size() && name.at(leading_dots) == QLatin1Char('.'))
        ++leading_dots;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool has_extension = dot >= leading_dots;
    const QString stem = has_extension ? name.left(dot) : name;
    const QString extension = has_extension ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(n) + extension;
        if (!existing.contains(candidate))
            return candidate;
    }
}

} // namespace kestrova
