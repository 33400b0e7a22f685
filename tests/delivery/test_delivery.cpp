// Delivery without windows: the stand-in service in-process, real folders, and
// the signals in place of the window.

#include "delivery/delivery.h"
#include "devservice.h"
#include "net/http.h"
#include "test_support.h"
#include "text/i18n.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;

namespace {

// The one project's slug, used for the upload choices and for reading the service's project folder
// in seed and stored.
const char SLUG[] = "wedding";

} // namespace

class TestDelivery : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test: a fresh home, an in-process service with one user and one empty
    // project, a logged-in session, and a Delivery built on them.
    void init()
    {
        // English is set so the status text compares literally with "Completed ✓".
        LanguageManager::set_language(QStringLiteral("en"));
        _home = std::make_unique<test::TempHome>();
        devservice::Options options;
        // The service keeps its data under the temporary home, which cleanup removes.
        options.data_dir = _home->path() + QStringLiteral("/service");
        options.seed_demo = false;
        _svc = std::make_unique<devservice::DevService>(options);
        _svc->add_user("ann", "secret");
        _svc->add_project("ann", "Wedding", SLUG);
        _svc->start();
        const auto login =
            http::post_json(_svc->base_url() + "/api/app-login", {{"username", "ann"}, {"password", "secret"}}, {}, 10);
        _access.server_url = QString::fromStdString(_svc->base_url());
        _access.username = QStringLiteral("ann");
        _access.password = QStringLiteral("secret");
        _access.app_session_id = QString::fromStdString(login.json().at("sessionId").get<std::string>());
        _folder = _home->path() + QStringLiteral("/photos");
        QDir().mkpath(_folder);
        _service = std::make_unique<ServiceClient>();
        _files = std::make_unique<ServiceClient>();
        Delivery::Sources sources;
        // Delivery reads its settings through these callbacks, which look up the test's current
        // _folder and _access each time they are called.
        sources.choices = [this] {
            return UploadChoices{_folder, false, QStringLiteral("ORIGINAL"), QString::fromLatin1(SLUG)};
        };
        // sources is captured by copy, so run_config uses the choices callback set just above.
        sources.run_config = [this, sources] {
            return make_run_config(sources.choices(),
                                   RunAccess{_access.username, _access.password, _access.server_url,
                                             *_access.app_session_id, QStringLiteral("en")},
                                   RunTransport::Service);
        };
        sources.access = [this] { return _access; };
        _delivery = std::make_unique<Delivery>(_service.get(), _files.get(), QStringLiteral("default"), sources);
        _delivery->set_folder_settings({}, 0.3);
    }

    void cleanup()
    {
        // Torn down in reverse: Delivery holds raw pointers to both clients, and the service's
        // data lies under the home.
        _delivery.reset();
        _files.reset();
        _service.reset();
        _svc.reset();
        _home.reset();
    }

    // Upload Now: every photo stored, the job ends green and the buttons go back.
    void uploadOnceStoresEveryPhoto()
    {
        write(QStringLiteral("a.jpg"), 3000);
        write(QStringLiteral("b.jpg"), 4000);
        QSignalSpy status(_delivery.get(), &Delivery::status);
        QSignalSpy busy(_delivery.get(), &Delivery::one_off_busy);
        _delivery->upload_once(_folder);
        // The last emission is checked, so an earlier true does not end the wait; the wait is
        // capped at 20 seconds.
        QVERIFY(QTest::qWaitFor([&] { return !busy.isEmpty() && !busy.last().at(0).toBool(); }, 20000));
        // stored lists file names sorted, so the comparison does not depend on upload order.
        QCOMPARE(stored(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("Completed ✓"));
        QCOMPARE(status.last().at(1).value<Tone>(), Tone::Good);
        QCOMPARE(_delivery->unsent_photo_count(), 0);
    }

    // The question goes out through a signal while the rest of the folder is
    // stored; the answer, whenever it comes, decides for its photos alone.
    void aQuestionDoesNotHoldTheOtherPhotos()
    {
        // Seeded before writing, so only a.jpg meets a name the service already holds.
        seed(QStringLiteral("a.jpg"));
        write(QStringLiteral("a.jpg"), 3000);
        write(QStringLiteral("b.jpg"), 4000);
        QSignalSpy question(_delivery.get(), &Delivery::question);
        _delivery->upload_once(_folder);
        QVERIFY(QTest::qWaitFor([&] { return !question.isEmpty(); }, 20000));
        QCOMPARE(question.first().at(0).toStringList(), QStringList{QStringLiteral("a.jpg")});
        QVERIFY(QTest::qWaitFor([&] { return stored().contains(QStringLiteral("b.jpg")); }, 20000));
        // While the question is open, b.jpg is already stored, one photo waits and the job still
        // counts as sending.
        QCOMPARE(_delivery->photos_waiting_for_answer(), 1);
        QVERIFY(_delivery->job_state().activity == JobState::Sending);

        // Renaming stores the local a.jpg as a-1.jpg and leaves the seeded file untouched, as the
        // final listing shows.
        _delivery->answer(DuplicateAnswer::Rename, false);
        QVERIFY(QTest::qWaitFor([&] { return stored().contains(QStringLiteral("a-1.jpg")); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return _delivery->job_state().activity == JobState::Idle; }, 20000));
        QCOMPARE(stored(), (QStringList{QStringLiteral("a-1.jpg"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    }

private:
    void write(const QString& name, int size)
    {
        QFile file(QDir(_folder).filePath(name));
        // Random bytes give each file content of its own.
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(QRandomGenerator::global()->bounded(256));
        // A failed QVERIFY here returns from write only and marks the test as failed.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == size);
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    }

    // A photo of that name on the service, uploaded from elsewhere.
    void seed(const QString& name)
    {
        // Written straight into the service's project folder, bypassing any upload.
        QFile file(QDir(_svc->project_dir(SLUG)).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("from elsewhere") > 0);
    }

    QStringList stored() const { return QDir(_svc->project_dir(SLUG)).entryList(QDir::Files, QDir::Name); }

    // Members are declared in the order that cleanup releases in reverse.
    std::unique_ptr<test::TempHome> _home;
    std::unique_ptr<devservice::DevService> _svc;
    ServiceAccess _access;
    QString _folder;
    std::unique_ptr<ServiceClient> _service;
    std::unique_ptr<ServiceClient> _files;
    std::unique_ptr<Delivery> _delivery;
};

// Runs the tests under a QCoreApplication, without widgets.
QTEST_GUILESS_MAIN(TestDelivery)
#include "test_delivery.moc"
