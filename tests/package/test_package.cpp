// Installs the program the way the Debian package does (`cmake --install` of
// the component "program") into a temporary prefix, then checks what a desktop
// and the program itself find there; builds the Debian package itself and
// checks it with the tools Debian and the software centres check it with.
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <array>

namespace kestrova::test {
namespace {

// Name of the installed binary under bin/; both the file check and the launch build their paths
// from it.
const QString kProgram = QStringLiteral("kestrova-upload");
const QString kMetainfo = QStringLiteral("share/metainfo/com.kestrova.upload.metainfo.xml");
// Every size here must exist as an installed hicolor icon, and each one also becomes its own data
// row of the icon test.
const QList<int> kIconSizes = {16, 24, 32, 48, 64, 128, 256, 512};

// Result of one child process. exit_code stays -1 when the process did not finish, and output then
// holds the reason instead of the program's text.
struct Run
{
    int exit_code = -1;
    bool crashed = false;
    QString output;
};

// Merges stdout and stderr so output keeps both in the order written. If the process fails to
// start or outlives timeout_ms, waitForFinished returns false, and the process is killed and
// waited for so QProcess is not destroyed while its child still runs.
Run run(const QString& program, const QStringList& args, const QString& work_dir, int timeout_ms)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(work_dir);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    // The exit code means something only after a normal exit, so crashed is kept beside it and
    // every caller checks both.
    result.exit_code = process.exitCode();
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// "key=value" lines; later keys win.
QMap<QString, QString> keyValues(const QString& text, const QString& section = QString())
{
    // With no section, every line counts. With one, only lines after a header equal to it count,
    // up to the next header. For example, "[Desktop Entry]", "Name=A", "[Desktop Action x]",
    // "Name=B" read with section "[Desktop Entry]" gives Name=A.
    QMap<QString, QString> values;
    bool in_section = section.isEmpty();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Only a line that starts with '[' is a header, so localized keys such as Comment[th]
        // still read as keys.
        if (line.startsWith(QLatin1Char('['))) {
            in_section = line.trimmed() == section;
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // eq > 0 skips lines with no '=' and lines that begin with '=', since neither has a key.
        if (in_section && eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

// Resolves symlinks, so a path the probe reports matches the prefix path even when the temporary
// directory is reached through a link. A path that does not exist has no canonical form; it falls
// back to the cleaned text, so the comparison still fails and shows a readable value.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

// Mean of every channel over the premultiplied pixels: a scaled copy of an
// image keeps it within a few steps, another image does not.
std::array<double, 4> meanColour(const QImage& image)
{
    // Premultiplying zeroes the colour of fully transparent pixels, so colour hidden under
    // transparency, which scaling may change freely, does not shift the means.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::array<double, 4> sum{0, 0, 0, 0};
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            sum[0] += qRed(line[x]);
            sum[1] += qGreen(line[x]);
            sum[2] += qBlue(line[x]);
            sum[3] += qAlpha(line[x]);
        }
    }
    // Divides by every pixel, transparent ones included, so alpha coverage weighs as much as
    // colour.
    const double count = double(pixels.width()) * pixels.height();
    for (double& channel : sum)
        channel /= count;
    return sum;
}

} // namespace

// initTestCase installs the component, builds the .deb and unpacks it once. Every later slot reads
// _prefix, _unpacked or _deb, so QtTest runs none of them if that setup fails.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsOnlyTheProgramsFiles();
    void iconsAreTheLogoInEverySize_data();
    void iconsAreTheLogoInEverySize();
    void installedProgramFindsItsLogos();
    void installedProgramStartsFromAnotherDirectory();
    void desktopEntryValidates();
    void desktopEntryNamesTheInstalledProgramAndIcon();
    void metainfoValidates();
    void packageHasNoLintianErrorsOrWarnings();
    void packageValidatesAsAnInstalledTree();
    void documentsNameThisVersion();

private:
    // Maps a relative path such as "bin/kestrova-upload" into the temporary install prefix.
    QString installed(const QString& relative) const { return _prefix.filePath(relative); }
    // Paths given here start with "usr/", because dpkg-deb -x lays the files out at their absolute
    // install paths.
    QString unpacked(const QString& relative) const { return _unpacked.filePath(relative); }

    // Given to the launched program as HOME, so its settings land in a throwaway directory.
    TempHome _home;
    QTemporaryDir _prefix;
    QTemporaryDir _elsewhere; // a working directory that holds nothing of the program
    QTemporaryDir _packages;  // the Debian package built from this build
    QTemporaryDir _unpacked;  // the package's files as dpkg lays them out
    // Full path of the single .deb that initTestCase finds.
    QString _deb;
};

void TestPackage::initTestCase()
{
    QVERIFY(_prefix.isValid());
    QVERIFY(_elsewhere.isValid());
    // Installs only the "program" component from the build tree, run from the empty directory so
    // the working directory adds nothing. It has two minutes to finish.
    const Run install =
        run(QStringLiteral(KESTROVA_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(KESTROVA_BUILD_DIR), QStringLiteral("--prefix"),
             _prefix.path(), QStringLiteral("--component"), QStringLiteral("program")},
            _elsewhere.path(), 120000);
    QVERIFY2(install.exit_code == 0 && !install.crashed, qPrintable(install.output));

    // The package as scripts/package.sh makes it, from this build.
    QVERIFY(_packages.isValid());
    QVERIFY(_unpacked.isValid());
    // Runs the DEB generator with the build tree's CPackConfig.cmake and writes into the temporary
    // package directory. Packaging may take up to five minutes.
    const Run cpack = run(QStringLiteral(KESTROVA_CPACK_COMMAND),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                           QStringLiteral(KESTROVA_BUILD_DIR) + QStringLiteral("/CPackConfig.cmake"),
                           QStringLiteral("-B"), _packages.path()},
                          _elsewhere.path(), 300000);
    QVERIFY2(cpack.exit_code == 0 && !cpack.crashed, qPrintable(cpack.output));
    // Exactly one .deb is required so _deb is unambiguous; on failure the message lists the names
    // that were found.
    const QStringList debs = QDir(_packages.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QVERIFY2(debs.size() == 1, qPrintable(debs.join(QStringLiteral(", "))));
    _deb = _packages.filePath(debs.first());
    // dpkg-deb -x only unpacks the files. No maintainer script runs and no root is needed.
    const Run extract =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), _deb, _unpacked.path()}, _elsewhere.path(), 60000);
    QVERIFY2(extract.exit_code == 0 && !extract.crashed, qPrintable(extract.output));
}

void TestPackage::installsOnlyTheProgramsFiles()
{
    // Each installed file found removes its entry, so whatever remains afterwards is missing from
    // the install.
    QStringList expected = {QStringLiteral("bin/") + kProgram,
                            QStringLiteral("share/applications/kestrova-upload.desktop"),
                            kMetainfo,
                            QStringLiteral("share/doc/kestrova-upload/copyright"),
                            QStringLiteral("share/doc/kestrova-upload/changelog.gz"),
                            QStringLiteral("share/man/man1/kestrova-upload.1.gz"),
                            QStringLiteral("share/kestrova-upload/assets/logo.png"),
                            QStringLiteral("share/kestrova-upload/assets/whitelogo.png")};
    // One hicolor icon is expected per size, e.g. 48 gives
    // "share/icons/hicolor/48x48/apps/kestrova-upload.png".
    for (int size : kIconSizes)
        expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/kestrova-upload.png").arg(size);

    QStringList unexpected;
    // Hidden and System flags make dotfiles and special files count as unexpected too.
    QDirIterator it(_prefix.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(_prefix.path()).relativeFilePath(it.next());
        // Further images beside the logos belong to the program too.
        const bool other_asset = relative.startsWith(QLatin1String("share/kestrova-upload/assets/")) &&
                                 relative.endsWith(QLatin1String(".png"));
        // A file is unexpected only when it is not on the list and is not a .png in the assets
        // directory. logo.png and whitelogo.png are on the list and are simply ticked off.
        if (!expected.removeOne(relative) && !other_asset)
            unexpected << relative;
    }
    QVERIFY2(expected.isEmpty(), qPrintable(QStringLiteral("missing: ") + expected.join(QStringLiteral(", "))));
    QVERIFY2(unexpected.isEmpty(),
             qPrintable(QStringLiteral("not the program's: ") + unexpected.join(QStringLiteral(", "))));
    // Checks the permission bit, not just presence, since the desktop entry and users launch this
    // file.
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/") + kProgram)).isExecutable());
}

void TestPackage::iconsAreTheLogoInEverySize_data()
{
    QTest::addColumn<int>("size");
    // Rows are named like "16x16" so a failure names the size.
    for (int size : kIconSizes)
        QTest::addRow("%dx%d", size, size) << size;
}

void TestPackage::iconsAreTheLogoInEverySize()
{
    QFETCH(int, size);
    const QImage icon(installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/kestrova-upload.png").arg(size)));
    QVERIFY(!icon.isNull());
    // The size must match exactly; a 512 icon reused at 256 fails here.
    QCOMPARE(icon.size(), QSize(size, size));
    QVERIFY(icon.hasAlphaChannel());

    // Compares against the logo in the source tree, not the installed copy, so a wrong installed
    // asset cannot pass by matching itself.
    const QImage logo(sourceDir() + QStringLiteral("/src/ui/assets/logo.png"));
    QVERIFY(!logo.isNull());
    const auto want = meanColour(logo);
    const auto got = meanColour(icon);
    // Each mean may differ by less than 6 steps out of 255. A logo red mean of 120 passes with an
    // icon at 125 and fails at 126.
    for (int channel = 0; channel < 4; ++channel) {
        QVERIFY2(qAbs(want[channel] - got[channel]) < 6.0,
                 qPrintable(
                     QStringLiteral("channel %1: logo %2, icon %3").arg(channel).arg(want[channel]).arg(got[channel])));
    }
}

void TestPackage::installedProgramFindsItsLogos()
{
    // The probe carries the same lookup code as the program; placed in the
    // installed bin/ it must take the installed form, and left in the build
    // tree it must not, so the answer really comes from where it runs.
    const QString probe = installed(QStringLiteral("bin/kestrova-asset-probe"));
    // QFile::copy does not overwrite, so a probe left behind by an aborted run makes this fail.
    QVERIFY(QFile::copy(QStringLiteral(KESTROVA_ASSET_PROBE), probe));
    const Run from_prefix = run(probe, {}, _elsewhere.path(), 30000);
    // Removed straight after its run so the prefix again holds only installed files.
    QFile::remove(probe);
    // Both copies run from the empty directory, so neither can find assets relative to the working
    // directory.
    const Run from_build = run(QStringLiteral(KESTROVA_ASSET_PROBE), {}, _elsewhere.path(), 30000);
    QVERIFY2(from_prefix.exit_code == 0 && !from_prefix.crashed, qPrintable(from_prefix.output));
    QVERIFY2(from_build.exit_code == 0 && !from_build.crashed, qPrintable(from_build.output));

    const auto values = keyValues(from_prefix.output);
    const QString resources = canonical(installed(QStringLiteral("share/kestrova-upload")));
    QCOMPARE(values.value(QStringLiteral("packaged")), QStringLiteral("1"));
    // Both sides are canonicalized, so a symlinked temporary directory still compares equal.
    QCOMPARE(canonical(values.value(QStringLiteral("resource_dir"))), resources);
    QCOMPARE(canonical(values.value(QStringLiteral("logo"))), resources + QStringLiteral("/assets/logo.png"));
    QCOMPARE(values.value(QStringLiteral("logo_loads")), QStringLiteral("1"));
    QCOMPARE(canonical(values.value(QStringLiteral("dark_logo"))), resources + QStringLiteral("/assets/whitelogo.png"));
    QCOMPARE(values.value(QStringLiteral("dark_logo_loads")), QStringLiteral("1"));

    // The same binary left in the build tree must report itself as not packaged, so the installed
    // answer really depends on location.
    QCOMPARE(keyValues(from_build.output).value(QStringLiteral("packaged")), QStringLiteral("0"));
}

void TestPackage::installedProgramStartsFromAnotherDirectory()
{
    // A window on the offscreen platform stays open until it is closed, so a
    // program still running after a while has started; one that ended must
    // have ended well. Nothing here may reach the developer's keyring.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A temporary HOME, the offscreen platform and no session bus address keep the program from
    // touching the real desktop session.
    env.insert(QStringLiteral("HOME"), _home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setWorkingDirectory(_elsewhere.path());
    program.start(installed(QStringLiteral("bin/") + kProgram), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // Three seconds is the window: ending within it is acceptable only as a normal exit with code
    // 0.
    if (program.waitForFinished(3000)) {
        const QString output = QString::fromUtf8(program.readAll());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(output));
        QVERIFY2(program.exitCode() == 0, qPrintable(output));
        return;
    }
    // Still running after three seconds counts as started; it is then killed and reaped so no
    // process outlives the test.
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished();
}

void TestPackage::desktopEntryValidates()
{
    // Hints count too: a menu may list an entry twice for one of them.
    const Run validate =
        run(QStringLiteral("desktop-file-validate"),
            {installed(QStringLiteral("share/applications/kestrova-upload.desktop"))}, _elsewhere.path(), 30000);
    QVERIFY2(validate.exit_code == 0 && !validate.crashed,
             qPrintable(QStringLiteral("desktop-file-validate (desktop-file-utils) failed: ") + validate.output));
    // Hints leave the exit code at 0 but still print, so the output must also be empty.
    QVERIFY2(validate.output.trimmed().isEmpty(), qPrintable(validate.output));
}

void TestPackage::desktopEntryNamesTheInstalledProgramAndIcon()
{
    QFile file(installed(QStringLiteral("share/applications/kestrova-upload.desktop")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The header is passed with its brackets because keyValues compares the whole trimmed header
    // line.
    const auto entry = keyValues(QString::fromUtf8(file.readAll()), QStringLiteral("[Desktop Entry]"));

    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Kestrova Upload"));
    QCOMPARE(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    QVERIFY(!entry.value(QStringLiteral("Comment")).isEmpty());
    // The Thai block runs from U+0E00 to U+0E7F; one character from it is enough to pass.
    QVERIFY2(entry.value(QStringLiteral("Comment[th]")).contains(QRegularExpression(QStringLiteral("[\u0E00-\u0E7F]"))),
             "the Thai comment holds no Thai script");

    // Takes the first space-separated word, dropping field codes such as %U, and requires it to
    // name an executable under the prefix's bin/.
    const QString exec = entry.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/") + exec)).isExecutable());
    const QString icon = entry.value(QStringLiteral("Icon"));
    // The Icon name must resolve at every size, since a menu may ask for any of them.
    for (int size : kIconSizes) {
        QVERIFY(
            QFileInfo::exists(installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(icon))));
    }
}

void TestPackage::metainfoValidates()
{
    // Info-level issues fail too (--strict); only pedantic hints pass.
    const Run validate = run(QStringLiteral("appstreamcli"),
                             {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--strict"),
                              QStringLiteral("--explain"), installed(kMetainfo)},
                             _elsewhere.path(), 60000);
    QVERIFY2(validate.exit_code == 0 && !validate.crashed,
             qPrintable(QStringLiteral("appstreamcli validate (appstream) failed: ") + validate.output));
}

void TestPackage::packageHasNoLintianErrorsOrWarnings()
{
    // Every tag of error or warning level fails the test, also one that
    // lintian itself would not fail on; informational tags are shown.
    const Run lintian = run(QStringLiteral("lintian"),
                            {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), QStringLiteral("--info"),
                             QStringLiteral("--display-info"), _deb},
                            _elsewhere.path(), 600000);
    // Lines starting with "E: " or "W: " are errors and warnings. Collecting them lets the failure
    // message show only those tags and not the whole report.
    QStringList tags;
    for (const QString& line : lintian.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
            tags << line;
    }
    // A crash is checked before the tags, since a crashed lintian may print none.
    QVERIFY2(!lintian.crashed, qPrintable(lintian.output));
    QVERIFY2(tags.isEmpty(), qPrintable(tags.join(QLatin1Char('\n'))));
    QVERIFY2(lintian.exit_code == 0, qPrintable(QStringLiteral("lintian failed: ") + lintian.output));
    // Informational tags do not fail the test but go to the log.
    if (!lintian.output.trimmed().isEmpty())
        qInfo().noquote() << lintian.output.trimmed();
}

void TestPackage::packageValidatesAsAnInstalledTree()
{
    // What a software centre's indexer does with the installed package: the
    // metadata read together with the desktop entry and the icons it names.
    const Run validate = run(QStringLiteral("appstreamcli"),
                             {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), QStringLiteral("--strict"),
                              QStringLiteral("--explain"), _unpacked.path()},
                             _elsewhere.path(), 60000);
    QVERIFY2(validate.exit_code == 0 && !validate.crashed,
             qPrintable(QStringLiteral("appstreamcli validate-tree failed: ") + validate.output));
}

void TestPackage::documentsNameThisVersion()
{
    // dpkg-deb -f prints only the named control field, here Version.
    const Run version = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), _deb, QStringLiteral("Version")},
                            _elsewhere.path(), 30000);
    QVERIFY2(version.exit_code == 0, qPrintable(version.output));
    const QString package_version = version.output.trimmed();
    // The package version must equal the version the build was configured with.
    QCOMPARE(package_version, QStringLiteral(KESTROVA_VERSION));

    // The newest changelog entry and the newest release of the metadata.
    const Run changelog =
        run(QStringLiteral("gzip"),
            {QStringLiteral("-dc"), unpacked(QStringLiteral("usr/share/doc/kestrova-upload/changelog.gz"))},
            _elsewhere.path(), 30000);
    QVERIFY2(changelog.exit_code == 0, qPrintable(changelog.output));
    // Without a multiline option, ^ matches only at the start of the text, so only the newest
    // entry is read; the version is the text inside its parentheses.
    const auto entry = QRegularExpression(QStringLiteral("^kestrova-upload \\(([^)]+)\\)")).match(changelog.output);
    QVERIFY2(entry.hasMatch(), qPrintable(changelog.output.left(200)));
    QCOMPARE(entry.captured(1), package_version);

    const QString metainfo = QString::fromUtf8(readAll(unpacked(QStringLiteral("usr/") + kMetainfo)));
    // Takes the first <release> element whose first attribute is version; that is the newest
    // release only when the file lists the newest first.
    const auto release = QRegularExpression(QStringLiteral("<release\\s+version=\"([^\"]+)\"")).match(metainfo);
    QVERIFY2(release.hasMatch(), qPrintable(metainfo.left(200)));
    QCOMPARE(release.captured(1), package_version);

    const Run manual = run(QStringLiteral("gzip"),
                           {QStringLiteral("-dc"), unpacked(QStringLiteral("usr/share/man/man1/kestrova-upload.1.gz"))},
                           _elsewhere.path(), 30000);
    QVERIFY2(manual.exit_code == 0, qPrintable(manual.output));
    // The manual's header must carry the quoted string "kestrova-upload " followed by the version.
    QVERIFY2(manual.output.contains(QStringLiteral("\"kestrova-upload ") + package_version + QLatin1Char('"')),
             qPrintable(manual.output.left(200)));
}

} // namespace kestrova::test

// The test itself needs no GUI application; the only window belongs to the launched program on the
// offscreen platform.
QTEST_GUILESS_MAIN(kestrova::test::TestPackage)
#include "test_package.moc"
