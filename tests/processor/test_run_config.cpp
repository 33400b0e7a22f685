// The run configuration: made in one place, with the keys its transport reads.

#include "run/run_config.h"
#include "store/config_keys.h"

#include <QtTest>

using namespace kestrova;

// Checks that make_run_config fills the run-scope keys from the choices and access, and adds the
// FTP keys only for the transport chosen from the server.
class TestRunConfig : public QObject
{
    Q_OBJECT

private slots:
    void transportKeys_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("ftp");
        QTest::newRow("service") << QStringLiteral("https://app.example.com") << false;
        // The localhost server is the one row where FTP keys are expected.
        QTest::newRow("local service") << QStringLiteral("http://localhost:8765") << true;
    }

    void transportKeys()
    {
        QFETCH(QString, server);
        QFETCH(bool, ftp);
        // The folder, the flag, the size and the slug here reappear below as OutputFolder,
        // NewestFirst, PhotoSize and FtpProjectSlug.
        const UploadChoices choices{QStringLiteral("/photos"), true, QStringLiteral("2000"), QStringLiteral("beta")};
        // The user name here is expected back as FtpUsername in the FTP case, and s-1 as
        // AppSessionId.
        const RunAccess access{QStringLiteral("nok"), QStringLiteral("secret"), server, QStringLiteral("s-1"),
                               QStringLiteral("en")};
        // transport_for decides from the server alone, so each data row yields one transport.
        const Config cfg = make_run_config(choices, access, transport_for(server));

        // What every run reads, whatever carries it.
        QCOMPARE(config_required_text(cfg, ConfigKey::SessionId), QStringLiteral("default"));
        QCOMPARE(config_text(cfg, ConfigKey::ServerUrl, ConfigScope::Run), server);
        QCOMPARE(config_text(cfg, ConfigKey::AppSessionId, ConfigScope::Run), QStringLiteral("s-1"));
        QCOMPARE(config_text(cfg, ConfigKey::OutputFolder, ConfigScope::Run), QStringLiteral("/photos"));
        QCOMPARE(config_text(cfg, ConfigKey::PhotoSize, ConfigScope::Run), QStringLiteral("2000"));
        QCOMPARE(config_text(cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run), QStringLiteral("beta"));
        QCOMPARE(config_text(cfg, ConfigKey::Language, ConfigScope::Run), QStringLiteral("en"));
        // The pause between batches comes out as 0, since no input here sets it.
        QCOMPARE(config_int(cfg, ConfigKey::WaitBetweenBatches, ConfigScope::Run), 0);
        QVERIFY(config_bool(cfg, ConfigKey::NewestFirst, ConfigScope::Run));
        QVERIFY(!config_bool(cfg, ConfigKey::ReportSummary, ConfigScope::Run));

        // The FTP keys, and the password with them, only where FTP carries the photos.
        for (ConfigKey key : {ConfigKey::FtpEnabled, ConfigKey::FtpHost, ConfigKey::FtpPort, ConfigKey::FtpPassive,
                              ConfigKey::FtpUsername, ConfigKey::FtpPassword})
            QCOMPARE(config_has(cfg, key), ftp);
        // The FTP host is expected to be localhost on port 2121, and the user is the one given in
        // the access.
        if (ftp) {
            QCOMPARE(config_required_text(cfg, ConfigKey::FtpHost), QStringLiteral("localhost"));
            QCOMPARE(config_int(cfg, ConfigKey::FtpPort, ConfigScope::Run), 2121);
            QCOMPARE(config_text(cfg, ConfigKey::FtpUsername, ConfigScope::Run), QStringLiteral("nok"));
        }
    }
};

// Runs the test under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRunConfig)
#include "test_run_config.moc"
