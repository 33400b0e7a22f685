// The credential store against real stores. The executable runs itself once
// per store setting through secret_service_fixture.py (an unlocked
// gnome-keyring, a locked one, a Secret Service that never answers, no D-Bus
// at all); each run finds its setting in KESTROVA_TEST_SECRET_SERVICE.

#include <QtTest>

#include "python_oracle.h"
#include "store/fernet.h"
#include "store/keyring.h"
#include "store/settings.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace kestrova;
using kestrova::test::readAll;
using kestrova::test::TempHome;
using kestrova::test::writeAll;

namespace {

// When this is unset, main() runs the test functions once per store setting in child processes
// instead of running them itself.
const char* const kModeVariable = "KESTROVA_TEST_SECRET_SERVICE";

QString mode()
{
    return qEnvironmentVariable(kModeVariable);
}

// Only the "keyring" setting has a store that keeps passwords. Every other setting expects the
// encrypted files to be used instead.
bool storeServes()
{
    return mode() == QLatin1String("keyring");
}

// Masking with 07777 keeps the permission and special bits and drops the file type. A failed stat
// gives mode_t(-1), which never equals 0600, so the comparison fails.
mode_t modeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// What the Secret Service itself holds for an account, asked with its own tool.
QString storeLookup(const QString& account)
{
    // Looks up by the user and server attributes. The tests pass "session:user", for example
    // "default:alice". The text is empty when there is no entry.
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"), account,
                                            QStringLiteral("server"), QString::fromLatin1(SERVICE_NAME)});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Removes every entry of ours from the Secret Service.
void storeClearAll()
{
    // Clearing by the server attribute alone removes the entries of every account under
    // SERVICE_NAME.
    QProcess::execute(QStringLiteral("secret-tool"),
                      {QStringLiteral("clear"), QStringLiteral("server"), QString::fromLatin1(SERVICE_NAME)});
}

// The reference implementation decrypts a token file with a key file, each read as it is.
kestrova::test::PythonResult referenceDecrypts(const QString& keyFile, const QString& tokenFile)
{
    // Script, empty standard input, then the two paths as argv[1] and argv[2]. A token that does
    // not decrypt makes Fernet raise, so the exit code is nonzero.
    return kestrova::test::runPython(
        QStringLiteral("import sys\n"
                       "from cryptography.fernet import Fernet\n"
                       "key = open(sys.argv[1], 'rb').read()\n"
                       "sys.stdout.buffer.write(Fernet(key).decrypt(open(sys.argv[2], 'rb').read()))\n"),
        QByteArray(), {keyFile, tokenFile});
}

// Runs `work` on a QThread that never runs an event loop, as the upload worker does.
void onPlainThread(std::function<void()> work)
{
    // QThread::create runs the function directly in run(), with no exec(), so no event loop exists
    // on that thread.
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->start();
    QVERIFY(thread->wait(60000));
}

// Sends standard output and standard error to a file while it lives.
class OutputCapture
{
public:
    OutputCapture()
    {
        // Flushing first keeps text buffered before the capture on the real output instead of in
        // the file.
        std::fflush(stdout);
        std::fflush(stderr);
        _path = QFile::encodeName(_dir.path() + QStringLiteral("/out.txt"));
        // Each of descriptors 1 and 2 is saved with dup() and then pointed at the file with
        // dup2(). The file's own descriptor can then be closed, because the copies keep it open.
        const int fd = ::open(_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int i : {1, 2}) {
            _saved[i - 1] = ::dup(i);
            ::dup2(fd, i);
        }
        ::close(fd);
    }
    // Restores the output if text() was never called.
    ~OutputCapture() { restore(); }

    QByteArray text()
    {
        // Restoring first completes the file, and any failure message after this reaches the
        // terminal.
        restore();
        return readAll(QFile::decodeName(_path));
    }

private:
    void restore()
    {
        // Anything still buffered was written while captured, so it goes to the file before the
        // descriptors are swapped back.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i : {1, 2}) {
            if (_saved[i - 1] >= 0) {
                ::dup2(_saved[i - 1], i);
                ::close(_saved[i - 1]);
                // Marking the slot -1 makes a second restore() do nothing. That is why the
                // destructor is harmless after text().
                _saved[i - 1] = -1;
            }
        }
    }

    QTemporaryDir _dir;
    QByteArray _path;
    // -1 means nothing is saved, so there is nothing to restore.
    int _saved[2] = {-1, -1};
};

} // namespace

// The do/while(false) makes the macro a single statement. QSKIP returns from the test function
// that uses it.
#define REQUIRE_FALLBACK()                                                                                             \
    do {                                                                                                               \
        if (storeServes())                                                                                             \
            QSKIP("the credential store serves in this setting; the encrypted files are not used");                    \
    } while (false)

class TestCredentials : public QObject
{
    Q_OBJECT

private:
    // Made fresh in init() and dropped in cleanup(), so every test function and data row starts
    // with empty files.
    std::unique_ptr<TempHome> home;

    // Every test uses the session "default", so all paths below lie in this one folder.
    QString sessionDir() const { return home->path() + QStringLiteral("/LumivueUploader/sessions/default"); }
    QString keyPath() const { return sessionDir() + QStringLiteral("/.key"); }
    // One encrypted file per user, named ".enc_" followed by the user name.
    QString encPath(const QString& user) const { return sessionDir() + QStringLiteral("/.enc_") + user; }

private slots:
    void initTestCase()
    {
        // Without the setting, no test could tell which outcome to expect.
        QVERIFY2(!mode().isEmpty(), "run through secret_service_fixture.py (running the test without arguments does)");
        // A store that never answers is waited for briefly, so the whole run stays short.
        if (mode() == QLatin1String("silent"))
            keyring::set_timeout(std::chrono::milliseconds(250));
    }

    void init() { home = std::make_unique<TempHome>(); }

    // Entries in the Secret Service live outside the temporary home, so they are cleared here or
    // they would carry into the next test.
    void cleanup()
    {
        if (storeServes())
            storeClearAll();
        home.reset();
    }

    // --- every setting --------------------------------------------------------------------------

    void passwordRoundTrip_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << QStringLiteral("alice") << QStringLiteral("correct horse");
        // Non-ASCII names and passwords, including an emoji outside the basic plane, must come
        // back unchanged.
        QTest::newRow("thai") << QStringLiteral("ผู้ใช้") << QStringLiteral("รหัสผ่าน ✓ 🔑");
        QTest::newRow("symbols") << QStringLiteral("bob") << QStringLiteral(" \"quoted\" \\ :colon: ");
    }

    void passwordRoundTrip()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        save_password(QStringLiteral("default"), user, password);
        QCOMPARE(load_password(QStringLiteral("default"), user), password);
        // An account with nothing stored reads as the empty text, not as a failure.
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("nobody")), QString());
    }

    void savingAgainReplacesThePassword()
    {
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("first"));
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("second"));
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QStringLiteral("second"));
    }

    // Wherever it went (the store, or the files when the store did not serve),
    // a forgotten password is gone from there; another user's stays.
    void forgottenPasswordIsGoneEverywhere()
    {
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("kept for the night"));
        save_password(QStringLiteral("default"), QStringLiteral("bob"), QStringLiteral("bob's"));
        forget_password(QStringLiteral("default"), QStringLiteral("alice"));
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QString());
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("bob")), QStringLiteral("bob's"));
        // This holds in every setting. With the store serving, no file was written; otherwise
        // forgetting removed it.
        QVERIFY(!QFileInfo::exists(encPath(QStringLiteral("alice"))));
        if (storeServes())
            QCOMPARE(storeLookup(QStringLiteral("default:alice")), QString());
        // Forgetting what is not kept is no failure.
        forget_password(QStringLiteral("default"), QStringLiteral("alice"));
        // The second forget must not touch bob's password.
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("bob")), QStringLiteral("bob's"));
    }

    // A password left in the files while the store did not answer is forgotten
    // too once the store serves.
    void forgettingReachesTheFilesWhenTheStoreServes()
    {
        if (!storeServes())
            QSKIP("needs a credential store that serves");
        // Writes the key and token files directly, as the fallback would have.
        QDir().mkpath(sessionDir());
        const QByteArray key = fernet::generate_key();
        writeAll(keyPath(), key);
        writeAll(encPath(QStringLiteral("alice")), fernet::encrypt(key, "from a night without a store"));
        forget_password(QStringLiteral("default"), QStringLiteral("alice"));
        QVERIFY(!QFileInfo::exists(encPath(QStringLiteral("alice"))));
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QString());
    }

    void worksFromAThreadWithoutEventLoop()
    {
        QString loaded;
        onPlainThread([&] {
            save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("from a worker"));
            loaded = load_password(QStringLiteral("default"), QStringLiteral("alice"));
        });
        // loaded is captured by reference and read only after the thread has finished.
        QCOMPARE(loaded, QStringLiteral("from a worker"));
    }

    void passwordNeverReachesTheOutput()
    {
        // A distinctive text, so finding it in the output cannot be a coincidence.
        const QString password = QStringLiteral("Unmistakable-Secret-4711");
        OutputCapture capture;
        save_password(QStringLiteral("default"), QStringLiteral("alice"), password);
        const QString loaded = load_password(QStringLiteral("default"), QStringLiteral("alice"));
        const QByteArray output = capture.text();
        QCOMPARE(loaded, password);
        QVERIFY2(!output.contains(password.toUtf8()), output.constData());
        // ... nor any file in the data directory in the clear.
        QDirIterator it(home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Reads every file under the home, hidden ones and subfolders included, in full.
        while (it.hasNext())
            QVERIFY2(!readAll(it.next()).contains(password.toUtf8()), qPrintable(it.filePath()));
    }

    // Callers on several threads at once, on a session that has no key yet, end up with one key.
    void concurrentCallersShareOneKey()
    {
        // Four threads save users w0 to w3 on a session with no key yet. If two of them each made
        // their own key, only the tokens made with the last key written would decrypt, and the
        // loads below would find empty texts.
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back(QThread::create([i] {
                const QString user = QStringLiteral("w%1").arg(i);
                save_password(QStringLiteral("default"), user, QStringLiteral("pw-%1").arg(i));
            }));
        }
        // All threads are created first and started together so that they race on making the key.
        for (auto& t : threads)
            t->start();
        for (auto& t : threads)
            QVERIFY(t->wait(60000));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("w%1").arg(i)),
                     QStringLiteral("pw-%1").arg(i));
    }

    // --- the store serves ------------------------------------------------------------------------

    void passwordGoesToTheStoreNotTheFiles()
    {
        if (!storeServes())
            QSKIP("needs a credential store that serves");
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("kept by the store"));
        QCOMPARE(storeLookup(QStringLiteral("default:alice")), QStringLiteral("kept by the store"));
        QVERIFY(!QFileInfo::exists(encPath(QStringLiteral("alice"))));
        // A serving store needs no key file either.
        QVERIFY(!QFileInfo::exists(keyPath()));

        // Loading needs no file at all.
        QVERIFY(QDir(home->path() + QStringLiteral("/LumivueUploader")).removeRecursively());
        // Even with the whole data folder removed, the store alone answers.
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")),
                 QStringLiteral("kept by the store"));
        // Loading does not recreate the file.
        QVERIFY(!QFileInfo::exists(encPath(QStringLiteral("alice"))));
    }

    void storeEntryWinsOverTheFiles()
    {
        if (!storeServes())
            QSKIP("needs a credential store that serves");
        QDir().mkpath(sessionDir());
        const QByteArray key = fernet::generate_key();
        writeAll(keyPath(), key);
        writeAll(encPath(QStringLiteral("alice")), fernet::encrypt(key, "from the file"));
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("from the store"));
        // The file says "from the file" and the store says "from the store". The load must return
        // the store's text.
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QStringLiteral("from the store"));
    }

    void filesServeWhenTheStoreHasNoEntry()
    {
        if (!storeServes())
            QSKIP("needs a credential store that serves");
        QDir().mkpath(sessionDir());
        const QByteArray key = fernet::generate_key();
        writeAll(keyPath(), key);
        writeAll(encPath(QStringLiteral("bob")), fernet::encrypt(key, "only in the file"));
        // Confirms there is no store entry, so the load can only have found the password in the
        // file.
        QCOMPARE(storeLookup(QStringLiteral("default:bob")), QString());
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("bob")), QStringLiteral("only in the file"));
    }

    // --- the store cannot serve: encrypted files ---------------------------------------------------

    void unavailableStoreAnswersInBoundedTime()
    {
        REQUIRE_FALLBACK();
        // The timer covers one save and one load. Each may wait out keyring::timeout() once, so
        // with the 250 ms of the silent setting the bound below comes to 5500 ms.
        QElapsedTimer timer;
        timer.start();
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("pw"));
        const QString loaded = load_password(QStringLiteral("default"), QStringLiteral("alice"));
        QCOMPARE(loaded, QStringLiteral("pw"));
        // A hang would wait for D-Bus's own 25 s time-out, or for ever.
        QVERIFY2(timer.elapsed() < 2 * keyring::timeout().count() + 5000, qPrintable(QString::number(timer.elapsed())));
    }

    void fallbackWritesStandardFernetFiles()
    {
        REQUIRE_FALLBACK();
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("รหัส pw"));
        QVERIFY(QFileInfo(keyPath()).isFile());
        QVERIFY(QFileInfo(encPath(QStringLiteral("alice"))).isFile());
        QCOMPARE(modeOf(keyPath()), mode_t(0600));
        QCOMPARE(modeOf(encPath(QStringLiteral("alice"))), mode_t(0600));
        // A Fernet key is 32 bytes in URL-safe Base64, which is 44 characters.
        QCOMPARE(readAll(keyPath()).size(), 44);

        // The reference implementation reads the files as they are.
        const auto r = referenceDecrypts(keyPath(), encPath(QStringLiteral("alice")));
        // Exit code 0 means the reference implementation accepted both files as they are.
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("รหัส pw"));
    }

    void fallbackReadsFilesOfTheReference()
    {
        REQUIRE_FALLBACK();
        QDir().mkpath(sessionDir());
        // argv[1] gets the key and argv[2] bob's token. The password is encoded as UTF-8 before it
        // is encrypted.
        const auto r = kestrova::test::runPython(
            QStringLiteral("import sys\n"
                           "from cryptography.fernet import Fernet\n"
                           "key = Fernet.generate_key()\n"
                           "open(sys.argv[1], 'wb').write(key)\n"
                           "open(sys.argv[2], 'wb').write(Fernet(key).encrypt('ผ่าน'.encode()))\n"),
            QByteArray(), {keyPath(), encPath(QStringLiteral("bob"))});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("bob")), QStringLiteral("ผ่าน"));
    }

    void loadWithNothingStoredMakesAPrivateKey()
    {
        REQUIRE_FALLBACK();
        // Loading with nothing stored creates a key file as a side effect, but no token file.
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QString());
        QVERIFY(QFileInfo(keyPath()).isFile());
        QCOMPARE(modeOf(keyPath()), mode_t(0600));
        // The key file must decode as URL-safe Base64.
        QVERIFY(fernet::urlsafe_b64decode(readAll(keyPath())).has_value());
        QVERIFY(!QFileInfo::exists(encPath(QStringLiteral("alice"))));
    }

    void filesArePrivateWhateverTheUmask_data()
    {
        QTest::addColumn<int>("umask");
        // Umask 0 would leave group and other bits set and 0277 would even drop owner write. The
        // files must still come out as 0600 and stay readable, so their mode cannot depend on the
        // umask.
        QTest::newRow("open umask") << 0;
        QTest::newRow("usual umask") << 022;
        QTest::newRow("umask without owner write") << 0277;
    }

    void filesArePrivateWhateverTheUmask()
    {
        REQUIRE_FALLBACK();
        QFETCH(int, umask);
        QDir().mkpath(sessionDir());
        // The umask applies to the whole process, so it is restored right after the save.
        const mode_t old = ::umask(mode_t(umask));
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("pw"));
        ::umask(old);
        QCOMPARE(modeOf(keyPath()), mode_t(0600));
        QCOMPARE(modeOf(encPath(QStringLiteral("alice"))), mode_t(0600));
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QStringLiteral("pw"));
    }

    void replacedPasswordFileIsPrivate()
    {
        REQUIRE_FALLBACK();
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("first"));
        // Adds read for others, giving 0604. Saving again must bring the file back to 0600.
        QVERIFY(QFile::setPermissions(encPath(QStringLiteral("alice")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("second"));
        QCOMPARE(modeOf(encPath(QStringLiteral("alice"))), mode_t(0600));
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QStringLiteral("second"));
        // No temporary files stay behind.
        QCOMPARE(QDir(sessionDir()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral(".enc_alice"), QStringLiteral(".key")}));
    }

    void deletedKeyLosesThePassword()
    {
        REQUIRE_FALLBACK();
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("pw"));
        // With the key deleted, the old token can no longer be read.
        const QByteArray oldKey = readAll(keyPath());
        QVERIFY(QFile::remove(keyPath()));
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QString());
        QVERIFY(QFileInfo(keyPath()).isFile());
        // A new key is made, different from the old one.
        QVERIFY(readAll(keyPath()) != oldKey);
        QCOMPARE(modeOf(keyPath()), mode_t(0600));
    }

    void damagedFilesGiveTheEmptyText_data()
    {
        // A null content leaves the file that saving made.
        QTest::addColumn<QByteArray>("keyContent");
        // QByteArray() is null, while QByteArray("") is empty but not null. So "empty token"
        // writes an empty file, whereas a null content leaves the file that saving made.
        QTest::addColumn<QByteArray>("encContent");
        QTest::addColumn<bool>("encryptNonUtf8");
        QTest::newRow("garbage token") << QByteArray() << QByteArray("not a token at all") << false;
        QTest::newRow("empty token") << QByteArray() << QByteArray("") << false;
        QTest::newRow("token of another key") << QByteArray() << fernet::encrypt(fernet::generate_key(), "pw") << false;
        // Encrypted with the real key, so decryption succeeds, but the bytes are not valid UTF-8.
        QTest::newRow("not UTF-8 inside") << QByteArray() << QByteArray() << true;
        QTest::newRow("malformed key") << QByteArray("short key") << QByteArray() << false;
        // A valid key that is not the one the token was made with.
        QTest::newRow("other key file") << fernet::generate_key() << QByteArray() << false;
    }

    void damagedFilesGiveTheEmptyText()
    {
        REQUIRE_FALLBACK();
        QFETCH(QByteArray, keyContent);
        QFETCH(QByteArray, encContent);
        QFETCH(bool, encryptNonUtf8);
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("pw"));
        // The encryption runs after the save so that the key file exists to encrypt with.
        if (encryptNonUtf8)
            encContent = fernet::encrypt(readAll(keyPath()), "\xff\xfe");
        if (!keyContent.isNull())
            writeAll(keyPath(), keyContent);
        if (!encContent.isNull())
            writeAll(encPath(QStringLiteral("alice")), encContent);
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QString());
    }

    // Key and token files as other tools leave them (a line feed after the text,
    // the standard Base64 alphabet) serve as the reference implementation reads them.
    void filesOfOtherToolsServe_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("tokenSuffix");
        // A fixed key in the URL-safe alphabet. The row for the standard alphabet swaps its '-'
        // and '_' characters.
        const QByteArray key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
        QTest::newRow("key with a line feed") << key + '\n' << QByteArray();
        // Maps '-' to '+' and '_' to '/', giving the same key in the standard Base64 alphabet.
        QTest::newRow("key in the standard alphabet")
            << QByteArray(key).replace('-', '+').replace('_', '/') << QByteArray();
        QTest::newRow("token with a line feed") << key << QByteArray("\n");
    }

    void filesOfOtherToolsServe()
    {
        REQUIRE_FALLBACK();
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, tokenSuffix);
        writeAll(keyPath(), key);

        // Saving must use the key file already there: its bytes are compared unchanged just below.
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("ผ่าน pw"));
        QCOMPARE(readAll(keyPath()), key);
        const auto r = referenceDecrypts(keyPath(), encPath(QStringLiteral("alice")));
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("ผ่าน pw"));

        // The suffix is empty in the first two rows, so only the third row appends a line feed to
        // the token.
        writeAll(encPath(QStringLiteral("alice")), readAll(encPath(QStringLiteral("alice"))) + tokenSuffix);
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QStringLiteral("ผ่าน pw"));
    }

    // A key file that cannot serve stores nothing, leaves the key file alone and says why.
    void unusableKeyFileStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("keyContent"); // null: a directory where the key should be
        QTest::newRow("directory") << QByteArray();
        QTest::newRow("malformed key") << QByteArray("short key\n");
        // 31 bytes encode to 44 characters, the length of a real key, but decode to one byte short
        // of the 32 Fernet needs.
        QTest::newRow("key of 31 bytes") << QByteArray(31, 'k').toBase64(QByteArray::Base64UrlEncoding);
    }

    void unusableKeyFileStoresNothing()
    {
        REQUIRE_FALLBACK();
        QFETCH(QByteArray, keyContent);
        // A null content means a directory is made at the key path.
        if (keyContent.isNull())
            QDir().mkpath(keyPath());
        else
            writeAll(keyPath(), keyContent);
        // ignoreMessage also makes the test fail if this warning, naming the user and the key
        // path, is never emitted.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^The password of \"alice\" was not stored: .*\\.key")));
        save_password(QStringLiteral("default"), QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(!QFileInfo::exists(encPath(QStringLiteral("alice"))));
        // The rejected key file must not be replaced with a new key.
        if (!keyContent.isNull())
            QCOMPARE(readAll(keyPath()), keyContent);
        QCOMPARE(load_password(QStringLiteral("default"), QStringLiteral("alice")), QString());
    }

    void userNamesThatAreNoFileNameStoreNothing_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("separator") << QStringLiteral("a/b");
        QTest::newRow("parent path") << QStringLiteral("../../escaped");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
    }

    void userNamesThatAreNoFileNameStoreNothing()
    {
        REQUIRE_FALLBACK();
        QFETCH(QString, user);
        QDir().mkpath(sessionDir());
        save_password(QStringLiteral("default"), user, QStringLiteral("pw"));
        QCOMPARE(load_password(QStringLiteral("default"), user), QString());
        // The session folder stays empty. Not even a key file is made for a name that cannot be a
        // file name.
        QCOMPARE(QDir(sessionDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(home->path() + QStringLiteral("/LumivueUploader/escaped")));
        QDirIterator it(home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // The message shows the first stray file found, if there is one.
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }
};

namespace {

// Without a setting: run every setting, each in a fixture of its own.
int runEverySetting(int argc, char** argv)
{
    // QProcess and applicationFilePath() need a QCoreApplication.
    QCoreApplication app(argc, argv);
    const QString fixture = kestrova::test::sourceDir() + QStringLiteral("/tests/settings/secret_service_fixture.py");
    // Arguments after the program name, such as test function names, are passed on to every child
    // run.
    const QStringList testArgs = app.arguments().mid(1);
    int failures = 0;
    // A store that never answers costs a time-out per call: there, only what concerns waiting runs.
    const QStringList silentTests = {
        QStringLiteral("unavailableStoreAnswersInBoundedTime"), QStringLiteral("passwordRoundTrip"),
        QStringLiteral("worksFromAThreadWithoutEventLoop"),     QStringLiteral("concurrentCallersShareOneKey"),
        QStringLiteral("fallbackWritesStandardFernetFiles"),    QStringLiteral("forgottenPasswordIsGoneEverywhere")};
    // The fixture receives the setting, then "--", then this executable and its arguments. It
    // starts the child with KESTROVA_TEST_SECRET_SERVICE set, so the child runs the tests itself.
    for (const char* setting : {"keyring", "locked", "silent", "none"}) {
        std::printf("=== credential store setting: %s\n", setting);
        std::fflush(stdout);
        QStringList args = testArgs;
        // Only when no arguments were given does the silent setting run its shorter list. Given
        // arguments are used as they are.
        if (args.isEmpty() && qstrcmp(setting, "silent") == 0)
            args = silentTests;
        QProcess p;
        // The child's output goes straight to this process's output.
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(kestrova::test::systemPython(), QStringList{fixture, QString::fromLatin1(setting), QStringLiteral("--"),
                                                            QCoreApplication::applicationFilePath()} +
                                                    args);
        // A child that fails to start within 30 s or to finish within 240 s is killed and reaped,
        // and counts as failed.
        const bool finished = p.waitForStarted(30000) && p.waitForFinished(240000);
        if (!finished) {
            p.kill();
            p.waitForFinished();
        }
        // A crash or a nonzero exit code fails the setting.
        const bool ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        std::printf("=== %s: %s\n", setting, ok ? "passed" : "FAILED");
        std::fflush(stdout);
        // The count of failed settings, 0 to 4, becomes the process's exit code.
        failures += ok ? 0 : 1;
    }
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    // An unset variable means this is the parent run, which only starts the children.
    if (qEnvironmentVariableIsEmpty(kModeVariable))
        return runEverySetting(argc, argv);
    QCoreApplication app(argc, argv);
    TestCredentials test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_credentials.moc"
