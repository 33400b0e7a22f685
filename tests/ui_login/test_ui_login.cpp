/*
 * Qt Test suite that drives the sign-in window and its exit-confirm and error dialogs the way a
 * user would, then checks the sizes, painted pixels, texts and results. Before each test, init
 * makes a fresh temporary home and sets the language to Thai, and cleanup clears the asset-layout
 * and translucency overrides that some tests set. Modal flows follow one pattern: a handler is
 * queued with answer_next_modal, then exec() is called and the handler clicks or types inside the
 * running dialog. A ModalWatchdog is checked afterwards so that a dialog nobody answered does not
 * go unnoticed. The auth_callback is a test lambda that receives the credentials and a done
 * callback, which it either calls at once or stores to answer later.
 */
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTimer>

#include <memory>

#include "base/build_config.h"
#include "modal_answer.h"
#include "store/settings.h"
#include "test_support.h"
#include "text/i18n.h"
#include "ui/assets.h"
#include "ui/compositing.h"
#include "ui/login_style.h"
#include "ui/login_window.h"

using namespace kestrova;
using test::answer_next_modal;

namespace {

// The build-time server address. The sign-in tests expect this value in the hidden field, in what
// the callback receives and in the saved settings, even when the seeded settings file holds
// another URL.
const QString kServerUrl = QString::fromUtf8(SERVER_URL);

// The settings file that a successful sign-in writes. Tests seed it, read it back, or check that
// it was never created after a refused or abandoned sign-in.
QString app_config_file()
{
    return APP_BASE() + QStringLiteral("/app_config.json");
}

// Creates the parent directories first, because each test starts from an empty temporary home. A
// failing QVERIFY here returns only from this helper, but the failure is still recorded for the
// running test.
void write_text(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Returns a default-constructed Config when the file cannot be opened. Callers therefore check
// is_object() before they read any keys.
Config read_json(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Config();
    return Config::parse(file.readAll().toStdString(), nullptr, false);
}

// What an error dialog showed before it was dismissed.
struct Shown
{
    // Set only by the handler, so a test can tell that no error dialog appeared at all from one
    // that appeared with the wrong text.
    bool seen = false;
    QString title;
    QString message;
    // Lets tests check that the error dialog was parented to the sign-in window and not shown
    // free-standing.
    QWidget* parent = nullptr;
};

// Must be called before the click that opens the dialog, because the handler runs inside that
// dialog's exec. The title, message and parent are copied before OK is clicked, since the dialog
// closes and its labels are gone afterwards.
void expect_error_dialog(Shown* shown)
{
    answer_next_modal<ModernErrorDialog>([shown](ModernErrorDialog* dialog) {
        shown->seen = true;
        shown->title = dialog->lbl_title->text();
        shown->message = dialog->lbl_message->text();
        shown->parent = dialog->parentWidget();
        QTest::mouseClick(dialog->btn_ok, Qt::LeftButton);
    });
}

// Builds the event with both the local and the global position, because the window moves during a
// drag and only the global position stays comparable. sendEvent delivers it synchronously, so the
// window's position can be checked as soon as this returns.
void send_mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The colour a window paints at `point` (window coordinates).
QColor painted_at(QWidget* window, QPoint point)
{
    // grab() renders the widget off-screen with its alpha channel, so an alpha of 0 means nothing
    // was painted at that point.
    return window->grab().toImage().pixelColor(point);
}

// Notes whether `button` was painted while disabled.
class PaintWatch : public QObject
{
public:
    // Installs itself as an event filter on the button, so the flag can be raised from within the
    // button's own paint events.
    explicit PaintWatch(QPushButton* button)
        : _button(button)
    {
        button->installEventFilter(this);
    }
    // Raised when the button received a paint event while disabled, which proves the event loop
    // kept repainting during an outstanding sign-in.
    bool painted_disabled = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Checks only the watched button, and only when it is disabled at the moment of painting.
        // A paint event on the enabled button leaves the flag untouched.
        if (watched == _button && event->type() == QEvent::Paint && !_button->isEnabled())
            painted_disabled = true;
        // Returning false lets the paint go on, so the watch never changes what the button shows.
        return false;
    }

private:
    QPushButton* _button;
};

// Distinguishes the ways out of the window in the data tables.
enum class Trigger { CancelButton, Escape, CloseRequest };
// The four ways the test answers the exit question. Only Exit is expected to close the sign-in
// window.
enum class Answer { Exit, CloseCross, Cancel, Escape };

} // namespace

// Lets the enums be stored in QTest data columns and fetched with QFETCH, both of which go through
// QVariant.
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(Answer)

class TestUiLogin : public QObject
{
    Q_OBJECT

private:
    // Owns the temporary home for one test. Resetting it in cleanup removes any settings file the
    // test wrote.
    std::unique_ptr<test::TempHome> _home;

private slots:
    // The Fusion style keeps the pixel and size checks the same whatever the platform's native
    // style is.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // Thai is the default language. Tests that compare English texts switch the language before
    // they construct any window, because labels are set from the language that is current at that
    // time.
    void init()
    {
        _home = std::make_unique<test::TempHome>();
        LanguageManager::set_language(QStringLiteral("th"));
    }

    // Both overrides are process-wide state. Without this reset, one test's fake compositor or
    // empty asset directory would carry over into the next test.
    void cleanup()
    {
        set_asset_layout_override(std::nullopt);
        set_translucency_override(std::nullopt);
        _home.reset();
    }

    // The 460x720 window keeps the 380x626 card at (40, 54). That leaves a 40 px margin on the
    // left, right and bottom and 54 px at the top, room for the 40 px blur shifted 15 px down.
    // Point (60, 300) lies on the card, and (445, 20) lies in the margin, where the window must be
    // fully transparent.
    void windowShape()
    {
        LoginWindow window;
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(window.minimumSize(), QSize(460, 720));
        QCOMPARE(window.maximumSize(), QSize(460, 720));
        QCOMPARE(window.windowTitle(), QStringLiteral("เข้าสู่ระบบ — Kestrova"));
        QVERIFY(window.username.isEmpty() && window.password.isEmpty() && window.server_url.isEmpty());
        QVERIFY(!window.auth_callback);

        window.show();
        QApplication::processEvents();
        QCOMPARE(window.wrapper->objectName(), QStringLiteral("app_bg"));
        QCOMPARE(window.wrapper->geometry(), QRect(40, 54, 380, 626));
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(window.wrapper->graphicsEffect());
        QVERIFY(shadow);
        QCOMPARE(shadow->blurRadius(), 40.0);
        QCOMPARE(shadow->offset(), QPointF(0, 15));
        QCOMPARE(shadow->color(), QColor(0, 0, 0, 150));
        // The card is the only opaque part of the window.
        QCOMPARE(painted_at(&window, QPoint(60, 300)), QColor(ui_login::CARD_BG));
        QCOMPARE(painted_at(&window, QPoint(445, 20)).alpha(), 0);

        // The server address is filled in from the build but kept hidden, so the user never edits
        // it.
        QCOMPARE(window.txt_server_url->text(), kServerUrl);
        QVERIFY(!window.txt_server_url->isVisible());
        QCOMPARE(window.txt_password->echoMode(), QLineEdit::Password);
        QCOMPARE(window.btn_login->objectName(), QStringLiteral("btn_login"));
        QCOMPARE(window.btn_close->objectName(), QStringLiteral("btn_close"));
        QVERIFY(window.btn_close->isFlat());
        QCOMPARE(window.btn_th->width(), 44);
        QCOMPARE(window.btn_en->width(), 44);

        // Thai is drawn in the family list's faces, fields and buttons included,
        // while the style sheet's sizes still hold.
        const QStringList families = ui_login::font_families(ui_login::FONT_FAMILY);
        // The family list starts with the Thai face and ends with the generic fallback. The size
        // check pins the list at exactly seven entries.
        QCOMPARE(families.first(), QStringLiteral("Noto Sans Thai"));
        QCOMPARE(families.last(), QStringLiteral("sans-serif"));
        QCOMPARE(families.size(), 7);
        // Fields and buttons get the family list explicitly, while the pixel sizes of 15 and 16
        // still come from the style sheet. That shows that setting the families did not override
        // the sheet's sizes.
        for (QWidget* widget : std::initializer_list<QWidget*>{window.txt_username, window.btn_login, window.btn_close})
            QCOMPARE(widget->font().families(), families);
        QCOMPARE(window.txt_username->font().pixelSize(), 15);
        QCOMPARE(window.btn_login->font().pixelSize(), 16);
    }

    // Both dialogs are frameless and fixed in size, and their message labels use the Thai face
    // first, like the sign-in window.
    void dialogShapes()
    {
        ModernConfirmDialog confirm;
        QVERIFY(confirm.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(confirm.minimumSize(), QSize(340, 200));
        QCOMPARE(confirm.maximumSize(), QSize(340, 200));
        QCOMPARE(confirm.btn_x->text(), QStringLiteral("✕"));
        QCOMPARE(confirm.btn_x->size(), QSize(28, 28));

        QCOMPARE(confirm.lbl_message->font().families().first(), QStringLiteral("Noto Sans Thai"));

        ModernErrorDialog error(QStringLiteral("T"), QStringLiteral("M"));
        QCOMPARE(error.lbl_message->font().families().first(), QStringLiteral("Noto Sans Thai"));
        QVERIFY(error.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(error.minimumSize(), QSize(380, 220));
        QCOMPARE(error.maximumSize(), QSize(380, 220));
    }

    // Every frameless window shows its rounded card and nothing around it that
    // could come out as a dark square: transparent with a shadow where the
    // desktop composes, shaped like the card where it does not.
    void cardsStandOnTheDesktop_data()
    {
        // Each row names a window, says whether a compositor is faked, and gives the window size
        // used when composing. The frame column carries four margins in its x, y, width and
        // height. For example, the sign-in row 40, 54, 40, 40 means 40 left, 54 top, 40 right and
        // 40 bottom.
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<QSize>("composedSize");
        QTest::addColumn<QRect>("frame"); // the margins around the card: left, top, right, bottom
        // Every window appears once with a compositor and once without, giving six rows.
        for (const bool composing : {true, false}) {
            const char* how = composing ? "composing" : "no compositor";
            QTest::addRow("sign-in, %s", how) << "sign-in" << composing << QSize(460, 720) << QRect(40, 54, 40, 40);
            QTest::addRow("exit question, %s", how)
                << "confirm" << composing << QSize(340, 200) << QRect(14, 14, 14, 14);
            QTest::addRow("error, %s", how) << "error" << composing << QSize(380, 220) << QRect(14, 14, 14, 14);
        }
    }

    // Fakes the desktop's compositing state, builds the window, finds its card by object name and
    // checks what gets painted around the card.
    void cardsStandOnTheDesktop()
    {
        QFETCH(QString, window);
        QFETCH(bool, composing);
        QFETCH(QSize, composedSize);
        QFETCH(QRect, frame);
        // Turns the QRect fields back into margins in the order left, top, right, bottom.
        const QMargins margins(frame.x(), frame.y(), frame.width(), frame.height());
        // Forces the compositing decision, so the result does not depend on the desktop that runs
        // the test. It has to be set before the window is built.
        set_translucency_override(composing);
        std::unique_ptr<QDialog> dialog;
        if (window == QLatin1String("sign-in"))
            dialog = std::make_unique<LoginWindow>();
        else if (window == QLatin1String("confirm"))
            dialog = std::make_unique<ModernConfirmDialog>();
        else
            dialog = std::make_unique<ModernErrorDialog>(QStringLiteral("T"), QStringLiteral("M"));
        // The sign-in card and the dialog cards carry different object names, so the lookup picks
        // the name by window kind. A null card fails here instead of crashing below.
        auto* card = dialog->findChild<QFrame*>(window == QLatin1String("sign-in") ? QStringLiteral("app_bg")
                                                                                   : QStringLiteral("dialog_bg"));
        QVERIFY(card);
        dialog->show();
        QApplication::processEvents();

        // Translucency and the drop shadow must either both be present or both be absent,
        // following the compositing state.
        QCOMPARE(dialog->testAttribute(Qt::WA_TranslucentBackground), composing);
        QCOMPARE(card->graphicsEffect() != nullptr, composing);
        if (composing) {
            // With a compositor, the window keeps its full size and the card sits inside the
            // margins. For example, 460x720 less 40, 54, 40, 40 puts the card at (40, 54) with a
            // size of 380x626.
            QCOMPARE(dialog->size(), composedSize);
            QCOMPARE(card->geometry(), QRect(QPoint(0, 0), composedSize).marginsRemoved(margins));
            // No mask is set when composing. Pixel (1, 1) lies in the transparent margin, so its
            // alpha must be 0.
            QVERIFY(dialog->mask().isEmpty());
            QCOMPARE(painted_at(dialog.get(), QPoint(1, 1)).alpha(), 0);
        } else {
            // The window is the card, its corners cut round.
            QCOMPARE(dialog->size(), composedSize.shrunkBy(margins));
            // For the sign-in window, 460x720 shrunk by 40, 54, 40, 40 gives 380x626. The confirm
            // window's 340x200 less 14 on each side gives 312x172, and the error window's 380x220
            // gives 352x192. The card fills the whole window.
            QCOMPARE(card->geometry(), dialog->rect());
            // The mask leaves out the corner pixel but keeps the centre and the middle of the top
            // edge, so only the corners are cut away.
            QVERIFY(!dialog->mask().contains(QPoint(0, 0)));
            QVERIFY(dialog->mask().contains(dialog->rect().center()));
            QVERIFY(dialog->mask().contains(QPoint(dialog->width() / 2, 0)));
        }
        // Just inside the card's top edge, above everything on it.
        QCOMPARE(painted_at(dialog.get(), card->geometry().topLeft() + QPoint(card->width() / 2, 6)),
                 QColor(ui_login::CARD_BG));
    }

    // The warning mode gets the warning prefix. The error mode and any unknown mode, such as info,
    // fall back to the cross prefix.
    void errorDialogPrefix_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::newRow("warning") << QStringLiteral("warning") << QStringLiteral("⚠️ Careful");
        QTest::newRow("error") << QStringLiteral("error") << QStringLiteral("❌ Careful");
        QTest::newRow("any other mode") << QStringLiteral("info") << QStringLiteral("❌ Careful");
    }

    // Only the title gets the prefix. The message stays as given and wraps.
    void errorDialogPrefix()
    {
        QFETCH(QString, mode);
        QFETCH(QString, title);
        ModernErrorDialog dialog(QStringLiteral("Careful"), QStringLiteral("Message"), nullptr, mode);
        QCOMPARE(dialog.lbl_title->text(), title);
        QCOMPARE(dialog.lbl_message->text(), QStringLiteral("Message"));
        QVERIFY(dialog.lbl_message->wordWrap());
    }

    // Each row lists the title, message, cancel and exit texts, in that order, for one language.
    void confirmDialogTexts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("texts"); // title, message, cancel, exit
        QTest::newRow("th") << QStringLiteral("th")
                            << QStringList{QStringLiteral("ออกจากโปรแกรม?"),
                                           QStringLiteral("คุณแน่ใจหรือไม่ที่จะปิด Kestrova"), QStringLiteral("ยกเลิก"),
                                           QStringLiteral("ออก")};
        QTest::newRow("en") << QStringLiteral("en")
                            << QStringList{QStringLiteral("Exit Application?"),
                                           QStringLiteral("Are you sure you want to close Kestrova?"),
                                           QStringLiteral("Cancel"), QStringLiteral("Exit")};
    }

    // The dialog takes its texts from the language that is current when it is constructed, so the
    // language is set first.
    void confirmDialogTexts()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, texts);
        LanguageManager::set_language(lang);
        ModernConfirmDialog dialog;
        QCOMPARE(QStringList({dialog.lbl_title->text(), dialog.lbl_message->text(), dialog.btn_cancel->text(),
                              dialog.btn_exit->text()}),
                 texts);
    }

    // The user name is trimmed of spaces and tabs, while the password is passed exactly as typed.
    // A password made only of blanks still counts as entered.
    void signInHandsOverTheCredentials_data()
    {
        QTest::addColumn<QString>("typed_user");
        QTest::addColumn<QString>("typed_password");
        QTest::addColumn<QString>("user");
        QTest::newRow("user name trimmed, password as typed")
            << QStringLiteral("  alice  ") << QStringLiteral(" p w ") << QStringLiteral("alice");
        QTest::newRow("password of blanks is sent")
            << QStringLiteral("bob") << QStringLiteral("   ") << QStringLiteral("bob");
        QTest::newRow("Thai") << QStringLiteral("\tสมชาย ") << QStringLiteral("รหัสผ่าน") << QStringLiteral("สมชาย");
    }

    // The callback stores done without calling it, so the test decides when the answer arrives.
    // Meanwhile it checks the busy state of the window, then the saved settings, then how the next
    // window opens.
    void signInHandsOverTheCredentials()
    {
        QFETCH(QString, typed_user);
        QFETCH(QString, typed_password);
        QFETCH(QString, user);
        // The seeded settings hold a theme and an older server URL. The checks below expect the
        // URL to be replaced and the theme kept, which means saving merges into the existing file
        // instead of replacing it.
        write_text(app_config_file(), QByteArrayLiteral("{\"theme\": \"dark\", \"server_url\": \"https://old\"}"));

        LoginWindow window;
        QStringList received;
        // Holds the window's done callback until the test chooses to answer.
        LoginWindow::AuthDone pending;
        PaintWatch watch(window.btn_login);
        // Records the user name, password and URL exactly as the window passes them, so the
        // trimming can be compared with the typed text.
        window.auth_callback = [&](const QString& u, const QString& p, const QString& url, LoginWindow::AuthDone done) {
            received << u << p << url;
            pending = std::move(done);
        };
        bool painted_while_out = false;
        bool enabled_while_out = true;
        QString text_while_out;
        // Runs inside window.exec(). That is why the click below must not block, and why the busy
        // state can be observed before any answer arrives.
        answer_next_modal<LoginWindow>([&](LoginWindow* dialog) {
            dialog->txt_username->setText(typed_user);
            dialog->txt_password->setText(typed_password);
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
            // The sign-in is out; the window goes on painting meanwhile.
            painted_while_out = QTest::qWaitFor([&] { return watch.painted_disabled; }, 5000);
            enabled_while_out = dialog->btn_login->isEnabled();
            text_while_out = dialog->btn_login->text();
            // A successful answer ends exec with Accepted. The message passed with a success is
            // not shown anywhere.
            pending({true, QStringLiteral("ignored on success")});
        });
        test::ModalWatchdog watchdog;

        // exec returns only once the handler has answered, because the answer is what closes the
        // window.
        QCOMPARE(window.exec(), int(QDialog::Accepted));
        QVERIFY(!watchdog.fired());
        QCOMPARE(received, QStringList({user, typed_password, kServerUrl}));
        QVERIFY(painted_while_out);
        QVERIFY(!enabled_while_out);
        QCOMPARE(text_while_out, QStringLiteral("กำลังตรวจสอบ..."));
        QCOMPARE(window.username, user);
        QCOMPARE(window.password, typed_password);
        QCOMPARE(window.server_url, kServerUrl);
        // After the answer, the button is enabled again and shows its normal Thai label instead of
        // the busy text.
        QVERIFY(window.btn_login->isEnabled());
        QCOMPARE(window.btn_login->text(), QStringLiteral("เข้าสู่ระบบ"));

        // The settings file must now exist as a JSON object, with the build's server URL and the
        // seeded theme.
        const Config saved = read_json(app_config_file());
        QVERIFY(saved.is_object());
        QCOMPARE(QString::fromStdString(saved.value("server_url", std::string())), kServerUrl);
        QCOMPARE(QString::fromStdString(saved.value("theme", std::string())), QStringLiteral("dark"));

        // The next sign-in window has the user name typed in and waits for the password.
        LoginWindow next;
        next.show();
        // Focus checks only mean something once the window is active, so the test waits for that
        // before it asks which widget has focus.
        QVERIFY(QTest::qWaitForWindowActive(&next));
        QCOMPARE(next.txt_username->text(), user);
        QVERIFY(next.txt_password->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), next.txt_password);
    }

    // The callback refuses at once, during the click, so the error-dialog handler has to be queued
    // before the click. The handler accepts that dialog, and then the window is closed with
    // Rejected. A fresh window afterwards must show no user name, since a name is stored only
    // after a successful sign-in.
    void aFailedSignInRemembersNoName()
    {
        LoginWindow window;
        window.auth_callback = [](const QString&, const QString&, const QString&, LoginWindow::AuthDone done) {
            done({false, QStringLiteral("no")});
        };
        answer_next_modal<LoginWindow>([](LoginWindow* dialog) {
            dialog->txt_username->setText(QStringLiteral("mallory"));
            dialog->txt_password->setText(QStringLiteral("guess"));
            answer_next_modal<ModernErrorDialog>([](ModernErrorDialog* error) { error->accept(); });
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
            dialog->done(QDialog::Rejected);
        });
        test::ModalWatchdog watchdog;
        window.exec();
        QVERIFY(!watchdog.fired());
        LoginWindow next;
        QVERIFY(next.txt_username->text().isEmpty());
    }

    // Each row gives the error title and message for one language. The server's reason is appended
    // after a blank line in the message, and the last column is the sign-in label the button
    // should show again.
    void failedSignInShowsTheMessageAndAllowsRetry_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("login_text");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("❌ Login Failed")
                            << QStringLiteral("Invalid credentials\n\nCould not connect to API")
                            << QStringLiteral("Sign In");
        QTest::newRow("th") << QStringLiteral("th") << QStringLiteral("❌ เข้าสู่ระบบไม่สำเร็จ")
                            << QStringLiteral("ข้อมูลไม่ถูกต้อง\n\nCould not connect to API") << QStringLiteral("เข้าสู่ระบบ");
    }

    // The first click is refused and the second succeeds. Between them, the test captures what the
    // window looks like after the failure, then retries from inside the same exec.
    void failedSignInShowsTheMessageAndAllowsRetry()
    {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, login_text);
        LanguageManager::set_language(lang);

        LoginWindow window;
        int calls = 0;
        // calls counts every attempt. Only the first attempt is refused, so the retry ends the
        // window with Accepted.
        window.auth_callback = [&](const QString&, const QString&, const QString&, LoginWindow::AuthDone done) {
            ++calls;
            if (calls == 1)
                done({false, QStringLiteral("Could not connect to API")});
            else
                done({true, QString()});
        };
        Shown shown;
        bool open_after_failure = false;
        bool enabled_after_failure = false;
        QString text_after_failure, user_after_failure, password_after_failure, username_member;
        answer_next_modal<LoginWindow>([&](LoginWindow* dialog) {
            dialog->txt_username->setText(QStringLiteral("alice"));
            dialog->txt_password->setText(QStringLiteral("wrong"));
            // The error dialog opens during the click below, so its handler has to be waiting
            // before the click.
            expect_error_dialog(&shown);
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);

            // After a refusal, the window must stay open with the button enabled and relabelled,
            // and both fields unchanged. The username member must still be empty.
            open_after_failure = dialog->isVisible();
            enabled_after_failure = dialog->btn_login->isEnabled();
            text_after_failure = dialog->btn_login->text();
            user_after_failure = dialog->txt_username->text();
            password_after_failure = dialog->txt_password->text();
            username_member = dialog->username;

            // The retry succeeds and closes the window, which is what lets exec return.
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
        });
        test::ModalWatchdog watchdog;

        QCOMPARE(window.exec(), int(QDialog::Accepted));
        QVERIFY(!watchdog.fired());
        QVERIFY(shown.seen);
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.message, message);
        // The error dialog's parent must be the sign-in window itself.
        QCOMPARE(shown.parent, &window);
        QVERIFY(open_after_failure);
        QVERIFY(enabled_after_failure);
        QCOMPARE(text_after_failure, login_text);
        QCOMPARE(user_after_failure, QStringLiteral("alice"));
        QCOMPARE(password_after_failure, QStringLiteral("wrong"));
        // The username member is filled only on success. It stays empty after the refused attempt
        // and becomes alice after the retry.
        QVERIFY(username_member.isEmpty());
        QCOMPARE(calls, 2);
        QCOMPARE(window.username, QStringLiteral("alice"));
    }

    // With a kept password the window signs in without a click; a failure
    // puts no message box in front of an empty chair: the window says why in
    // its notice line and waits for the user, as at any other start.
    void signingInByItself_data()
    {
        // One row answers the automatic sign-in with acceptance and the other with refusal.
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    // The callback keeps only the latest done callback in answer and logs each attempt as
    // user:password. The spy counts kept_sign_in_failed, so the test can check both that a refusal
    // is reported and that an acceptance is not.
    void signingInByItself()
    {
        QFETCH(bool, accepted);
        LanguageManager::set_language(QStringLiteral("en"));
        LoginWindow window;
        // Keeping the sign-in is off by default, so the first automatic attempt below must do
        // nothing.
        QVERIFY(!window.chk_keep_signed_in->isChecked());
        QStringList asked;
        LoginWindow::AuthDone answer;
        window.auth_callback = [&](const QString& user, const QString& pw, const QString&, LoginWindow::AuthDone done) {
            asked << user + QLatin1Char(':') + pw;
            answer = std::move(done);
        };
        QSignalSpy failed(&window, &LoginWindow::kept_sign_in_failed);
        window.show();
        // Not with keeping turned off.
        window.sign_in_by_itself(QStringLiteral("alice"), QStringLiteral("kept"));
        QVERIFY(asked.isEmpty());
        // Once keeping is on, the automatic sign-in fills the user name, sends the kept password
        // without putting it in the field, disables the button and names the user in the notice
        // line.
        window.chk_keep_signed_in->setChecked(true);
        window.sign_in_by_itself(QStringLiteral("alice"), QStringLiteral("kept"));
        QCOMPARE(asked, QStringList{QStringLiteral("alice:kept")});
        QCOMPARE(window.txt_username->text(), QStringLiteral("alice"));
        // The kept password never shows in the field.
        QVERIFY(window.txt_password->text().isEmpty());
        QVERIFY(window.chk_keep_signed_in->isChecked());
        QVERIFY(!window.btn_login->isEnabled());
        QCOMPARE(window.lbl_notice->text(), QStringLiteral("Signing in as alice…"));
        // Only one sign-in at a time.
        window.sign_in_by_itself(QStringLiteral("alice"), QStringLiteral("kept"));
        // A second call while the first attempt is still out is ignored, so only one attempt is
        // logged.
        QCOMPARE(asked.size(), 1);

        // The answer arrives outside any exec. The window must settle it without opening a modal
        // dialog, as checked next.
        test::ModalWatchdog watchdog;
        answer({accepted, accepted ? QString() : QStringLiteral("Wrong user name or password")});
        QVERIFY(!watchdog.fired());
        QVERIFY(!QApplication::activeModalWidget());
        if (accepted) {
            // On acceptance, the window sets its own result to Accepted without a click, records
            // that it signed in by itself, takes the kept credentials and emits no failure signal.
            QCOMPARE(window.result(), int(QDialog::Accepted));
            QVERIFY(window.signed_in_by_itself());
            QCOMPARE(window.username, QStringLiteral("alice"));
            QCOMPARE(window.password, QStringLiteral("kept"));
            QVERIFY(failed.isEmpty());
            return;
        }
        // On refusal, the window stays open and enabled, and the notice line wraps the server's
        // reason in a fixed sentence ending with a period. The signal carries the bare reason as
        // its single argument.
        QVERIFY(window.isVisible());
        QVERIFY(!window.signed_in_by_itself());
        QVERIFY(window.btn_login->isEnabled());
        QCOMPARE(window.lbl_notice->text(),
                 QStringLiteral("Could not sign in by itself: Wrong user name or password."));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("Wrong user name or password"));

        // Not while the window asks whether to leave: the answer must not find a sign-in done behind it.
        {
            // While the exit question is open, an automatic attempt is refused, so the log still
            // holds a single entry.
            ModernConfirmDialog asking(&window);
            asking.show();
            window.sign_in_by_itself(QStringLiteral("alice"), QStringLiteral("kept"));
            QCOMPARE(asked.size(), 1);
        }
        // Once the user types a password, the window no longer signs in by itself.
        QTest::keyClicks(window.txt_password, QStringLiteral("typed"));
        // Typing a password disables further automatic attempts, even with the checkbox still on.
        window.sign_in_by_itself(QStringLiteral("alice"), QStringLiteral("kept"));
        QCOMPARE(asked.size(), 1);
        // A click sends the typed password instead of the kept one and hides the notice line.
        QTest::mouseClick(window.btn_login, Qt::LeftButton);
        QCOMPARE(asked.last(), QStringLiteral("alice:typed"));
        QVERIFY(window.lbl_notice->isHidden());
        // answer now holds the done callback of the clicked attempt, because the callback
        // overwrote it. Its success does not count as signing in by itself.
        answer({true, QString()});
        QVERIFY(!window.signed_in_by_itself());
    }

    // A user name of only spaces counts as missing because it is trimmed. There is no row for a
    // password of blanks, since such a password is sent, as the credentials test shows.
    void missingFieldWarns_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        const QString en_title = QStringLiteral("⚠️ Missing Information");
        const QString en_message = QStringLiteral("Please enter both username and password");
        QTest::newRow("no user name") << QStringLiteral("en") << QString() << QStringLiteral("pw") << en_title
                                      << en_message;
        QTest::newRow("blank user name") << QStringLiteral("en") << QStringLiteral("   ") << QStringLiteral("pw")
                                         << en_title << en_message;
        QTest::newRow("no password") << QStringLiteral("en") << QStringLiteral("alice") << QString() << en_title
                                     << en_message;
        QTest::newRow("Thai, nothing") << QStringLiteral("th") << QString() << QString()
                                       << QStringLiteral("⚠️ ข้อมูลไม่ครบ")
                                       << QStringLiteral("กรุณากรอกชื่อผู้ใช้และรหัสผ่าน");
    }

    // A missing field shows the warning dialog without calling the callback, and it leaves both
    // fields as they were typed. The settings file must not be created.
    void missingFieldWarns()
    {
        QFETCH(QString, lang);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, title);
        QFETCH(QString, message);
        LanguageManager::set_language(lang);

        LoginWindow window;
        bool called = false;
        window.auth_callback = [&](const QString&, const QString&, const QString&, LoginWindow::AuthDone done) {
            called = true;
            done({true, QString()});
        };
        Shown shown;
        QString user_after, password_after;
        answer_next_modal<LoginWindow>([&](LoginWindow* dialog) {
            dialog->txt_username->setText(user);
            dialog->txt_password->setText(password);
            expect_error_dialog(&shown);
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
            user_after = dialog->txt_username->text();
            password_after = dialog->txt_password->text();
            dialog->done(42); // the window must still be running to get here
        });
        test::ModalWatchdog watchdog;

        QCOMPARE(window.exec(), 42);
        QVERIFY(!watchdog.fired());
        QVERIFY(!called);
        QVERIFY(shown.seen);
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.message, message);
        QCOMPARE(user_after, user);
        QCOMPARE(password_after, password);
        // Nothing was accepted, so no settings file may exist.
        QVERIFY(!QFileInfo::exists(app_config_file()));
    }

    // With no auth_callback set, a click reports a failed sign-in and leaves the username member
    // empty.
    void withoutCallbackNoSignInSucceeds()
    {
        LanguageManager::set_language(QStringLiteral("en"));
        LoginWindow window;
        Shown shown;
        answer_next_modal<LoginWindow>([&](LoginWindow* dialog) {
            dialog->txt_username->setText(QStringLiteral("alice"));
            dialog->txt_password->setText(QStringLiteral("secret"));
            expect_error_dialog(&shown);
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
            dialog->done(42);
        });
        test::ModalWatchdog watchdog;

        QCOMPARE(window.exec(), 42);
        QVERIFY(shown.seen);
        QCOMPARE(shown.title, QStringLiteral("❌ Login Failed"));
        QVERIFY(window.username.isEmpty());
    }

    void unwritableSettingsKeepTheSignIn()
    {
        // A directory where app_config.json should be: the write must fail.
        QVERIFY(QDir().mkpath(app_config_file()));
        // A directory sits where the settings file belongs, so writing it fails. The sign-in must
        // still be accepted.
        LoginWindow window;
        window.auth_callback = [](const QString&, const QString&, const QString&, LoginWindow::AuthDone done) {
            done({true, QString()});
        };
        answer_next_modal<LoginWindow>([&](LoginWindow* dialog) {
            dialog->txt_username->setText(QStringLiteral("alice"));
            dialog->txt_password->setText(QStringLiteral("secret"));
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
        });
        test::ModalWatchdog watchdog;
        // Expects a warning that mentions the settings file. It has to be registered before exec,
        // because the warning is emitted while exec runs.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("app_config\\.json")));

        QCOMPARE(window.exec(), int(QDialog::Accepted));
        QCOMPARE(window.username, QStringLiteral("alice"));
    }

    // The callback stores done and never calls it inside the click. The handler then checks that
    // timers still fire, that a second click is ignored and that switching language relabels the
    // busy button, before it closes the window and only then delivers a success.
    void staysResponsiveWhileTheSignInIsOut()
    {
        LanguageManager::set_language(QStringLiteral("th"));
        LoginWindow window;
        LoginWindow::AuthDone pending;
        int calls = 0;
        window.auth_callback = [&](const QString&, const QString&, const QString&, LoginWindow::AuthDone done) {
            ++calls;
            pending = std::move(done);
        };
        bool timer_fired = false;
        QString text_after_switch;
        bool enabled_after_switch = true;
        answer_next_modal<LoginWindow>([&](LoginWindow* dialog) {
            dialog->txt_username->setText(QStringLiteral("alice"));
            dialog->txt_password->setText(QStringLiteral("secret"));
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
            // A 10 ms timer firing while the sign-in is out shows that the event loop is not
            // blocked by the outstanding request.
            QTimer::singleShot(10, [&] { timer_fired = true; });
            // Checked below, once the dialog is gone.
            (void)QTest::qWaitFor([&] { return timer_fired; }, 5000);
            // A second click and the language switch while the sign-in is out.
            QTest::mouseClick(dialog->btn_login, Qt::LeftButton);
            // Switching to English while busy shows the English busy text and keeps the button
            // disabled.
            QTest::mouseClick(dialog->btn_en, Qt::LeftButton);
            text_after_switch = dialog->btn_login->text();
            enabled_after_switch = dialog->btn_login->isEnabled();
            // The user leaves before the answer comes.
            dialog->done(QDialog::Rejected);
            // The success arrives after the window was already closed with Rejected, so it must be
            // ignored.
            pending({true, QString()});
        });
        test::ModalWatchdog watchdog;

        QCOMPARE(window.exec(), int(QDialog::Rejected));
        QVERIFY(!watchdog.fired());
        QVERIFY(timer_fired);
        // The second click during the busy state did not start another attempt.
        QCOMPARE(calls, 1);
        QCOMPARE(text_after_switch, QStringLiteral("Verifying..."));
        QVERIFY(!enabled_after_switch);
        // The late acceptance is dropped: nothing is taken or written.
        QVERIFY(window.username.isEmpty());
        QVERIFY(!QFileInfo::exists(app_config_file()));
        // The window no longer shows the busy text. After the language switch, its label is the
        // English sign-in text.
        QCOMPARE(window.btn_login->text(), QStringLiteral("Sign In"));

        // A window that is gone takes the answer without harm.
        auto* gone = new LoginWindow;
        // late keeps the window's done callback after the window itself is deleted.
        LoginWindow::AuthDone late;
        gone->auth_callback = [&](const QString&, const QString&, const QString&, LoginWindow::AuthDone done) {
            late = std::move(done);
        };
        gone->txt_username->setText(QStringLiteral("alice"));
        gone->txt_password->setText(QStringLiteral("secret"));
        // click() emits synchronously, so late is set before the delete.
        gone->btn_login->click();
        delete gone;
        // Calls the callback of a deleted window. The test passes only if that call neither
        // crashes nor touches the freed window.
        late({false, QStringLiteral("too late")});
    }

    // Three triggers times four answers gives twelve rows, named like "Escape, then ✕".
    void closingAsksFirst_data()
    {
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<Answer>("answer");
        const std::pair<const char*, Trigger> triggers[] = {
            {"Cancel", Trigger::CancelButton}, {"Escape", Trigger::Escape}, {"close request", Trigger::CloseRequest}};
        const std::pair<const char*, Answer> answers[] = {
            {"Exit", Answer::Exit}, {"✕", Answer::CloseCross}, {"Cancel", Answer::Cancel}, {"Escape", Answer::Escape}};
        for (const auto& [trigger_name, trigger] : triggers) {
            for (const auto& [answer_name, answer] : answers)
                QTest::addRow("%s, then %s", trigger_name, answer_name) << trigger << answer;
        }
    }

    // Every way of leaving the window must first open the exit question, parented to the window.
    // Only the Exit answer closes it, and the other three keep the window and its fields.
    void closingAsksFirst()
    {
        QFETCH(Trigger, trigger);
        QFETCH(Answer, answer);
        LanguageManager::set_language(QStringLiteral("en"));

        LoginWindow window;
        bool confirm_seen = false;
        QWidget* confirm_parent = nullptr;
        bool still_open = false;
        QString user_after, password_after;
        answer_next_modal<LoginWindow>([&](LoginWindow* dialog) {
            dialog->txt_username->setText(QStringLiteral("alice"));
            dialog->txt_password->setText(QStringLiteral("secret"));
            answer_next_modal<ModernConfirmDialog>([&](ModernConfirmDialog* confirm) {
                confirm_seen = true;
                confirm_parent = confirm->parentWidget();
                switch (answer) {
                case Answer::Exit:
                    QTest::mouseClick(confirm->btn_exit, Qt::LeftButton);
                    break;
                case Answer::CloseCross:
                    QTest::mouseClick(confirm->btn_x, Qt::LeftButton);
                    break;
                case Answer::Cancel:
                    QTest::mouseClick(confirm->btn_cancel, Qt::LeftButton);
                    break;
                case Answer::Escape:
                    // Escape goes to the focused widget when there is one, otherwise to the dialog
                    // itself.
                    QTest::keyClick(confirm->focusWidget() ? confirm->focusWidget() : confirm, Qt::Key_Escape);
                    break;
                }
            });
            switch (trigger) {
            case Trigger::CancelButton:
                QTest::mouseClick(dialog->btn_close, Qt::LeftButton);
                break;
            case Trigger::Escape:
                // Focus is set first, so the Escape press really travels from a field to the
                // window.
                dialog->txt_username->setFocus();
                QTest::keyClick(dialog->txt_username, Qt::Key_Escape);
                break;
            case Trigger::CloseRequest:
                dialog->close();
                break;
            }
            // The state is captured before closing so it can be checked after exec returns. A
            // window left open is closed with 42, a code that only this path can produce.
            still_open = dialog->isVisible();
            user_after = dialog->txt_username->text();
            password_after = dialog->txt_password->text();
            if (still_open)
                dialog->done(42);
        });
        test::ModalWatchdog watchdog;

        const int result = window.exec();
        QVERIFY(!watchdog.fired());
        QVERIFY(confirm_seen);
        QCOMPARE(confirm_parent, &window);
        if (answer == Answer::Exit) {
            // Exit closes the window with Rejected.
            QCOMPARE(result, int(QDialog::Rejected));
            QVERIFY(!still_open);
        } else {
            QCOMPARE(result, 42);
            QVERIFY(still_open);
            QCOMPARE(user_after, QStringLiteral("alice"));
            QCOMPARE(password_after, QStringLiteral("secret"));
        }
    }

    // Samples a point 4 px in from the left edge of each language button, at its vertical middle,
    // to read the button's fill colour. The active language is painted in the accent colour and
    // the other in the input background.
    void languageSwitchRelabelsButKeepsFields()
    {
        LoginWindow window;
        window.show();
        QApplication::processEvents();
        window.txt_username->setText(QStringLiteral("alice"));
        window.txt_password->setText(QStringLiteral("pw 1"));
        const QPoint th_fill = window.btn_th->mapTo(&window, QPoint(4, window.btn_th->height() / 2));
        const QPoint en_fill = window.btn_en->mapTo(&window, QPoint(4, window.btn_en->height() / 2));
        QCOMPARE(painted_at(&window, th_fill), QColor(ui_login::ACCENT));
        QCOMPARE(painted_at(&window, en_fill), QColor(ui_login::BG_INPUT));

        // Switching to English relabels the title, placeholders and buttons, but keeps the typed
        // user name and password.
        QTest::mouseClick(window.btn_en, Qt::LeftButton);
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("en"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Sign In — Kestrova"));
        QCOMPARE(window.txt_username->placeholderText(), QStringLiteral("Email or Username"));
        QCOMPARE(window.txt_password->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(window.btn_login->text(), QStringLiteral("Sign In"));
        QCOMPARE(window.btn_close->text(), QStringLiteral("Cancel"));
        QCOMPARE(window.txt_username->text(), QStringLiteral("alice"));
        QCOMPARE(window.txt_password->text(), QStringLiteral("pw 1"));
        // Processing events lets the restyle take effect before the fill colours are read again.
        QApplication::processEvents();
        QCOMPARE(painted_at(&window, th_fill), QColor(ui_login::BG_INPUT));
        QCOMPARE(painted_at(&window, en_fill), QColor(ui_login::ACCENT));

        QTest::mouseClick(window.btn_th, Qt::LeftButton);
        QCOMPARE(LanguageManager::get_language(), QStringLiteral("th"));
        QCOMPARE(window.windowTitle(), QStringLiteral("เข้าสู่ระบบ — Kestrova"));
        QCOMPARE(window.txt_username->placeholderText(), QStringLiteral("อีเมล หรือ ชื่อผู้ใช้"));
        QCOMPARE(window.txt_password->placeholderText(), QStringLiteral("รหัสผ่าน"));
        QCOMPARE(window.btn_login->text(), QStringLiteral("เข้าสู่ระบบ"));
        QCOMPARE(window.btn_close->text(), QStringLiteral("ยกเลิก"));
        QCOMPARE(window.txt_username->text(), QStringLiteral("alice"));
        QCOMPARE(window.txt_password->text(), QStringLiteral("pw 1"));
        QApplication::processEvents();
        QCOMPARE(painted_at(&window, th_fill), QColor(ui_login::ACCENT));
    }

    // With the default asset layout, the logo loads as a 148x148 pixmap and shows no text.
    // Pointing the module directory at an empty temporary directory leaves no logo to load, so the
    // label falls back to the camera emoji at 40 px.
    void logoOrCameraFallback()
    {
        {
            LoginWindow window; // the repository's light logo
            const QPixmap logo = window.lbl_logo->pixmap(Qt::ReturnByValue);
            QVERIFY(!logo.isNull());
            QCOMPARE(logo.size(), QSize(148, 148));
            QVERIFY(window.lbl_logo->text().isEmpty());
            // The label's width is fixed at 190, while its height may range from 146 to 154.
            QCOMPARE(window.lbl_logo->maximumSize(), QSize(190, 154));
            QCOMPARE(window.lbl_logo->minimumSize(), QSize(190, 146));
        }
        QTemporaryDir empty;
        AssetLayout nowhere;
        nowhere.module_dir = empty.filePath(QStringLiteral("src/ui"));
        set_asset_layout_override(nowhere);
        LoginWindow window;
        QVERIFY(window.lbl_logo->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(window.lbl_logo->text(), QStringLiteral("📸"));
        window.show();
        QApplication::processEvents();
        // The emoji's size is checked after show, once the label's font is applied.
        QCOMPARE(window.lbl_logo->font().pixelSize(), 40);
    }

    // A left press on the logo starts a drag. Moving from (5, 5) to (35, 25) is a change of (30,
    // 20), which the window must follow exactly.
    void draggingMovesTheWindow()
    {
        LoginWindow window;
        window.move(100, 100);
        window.show();
        QApplication::processEvents();
        const QPoint start = window.pos();

        // A press on the logo reaches the window; the pointer moves by (30, 20).
        send_mouse(window.lbl_logo, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        send_mouse(window.lbl_logo, QEvent::MouseMove, QPoint(35, 25), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(window.pos(), start + QPoint(30, 20));
        send_mouse(window.lbl_logo, QEvent::MouseButtonRelease, QPoint(35, 25), Qt::LeftButton, Qt::NoButton);

        // After the release, and for presses that a field keeps, nothing moves.
        const QPoint moved = window.pos();
        // After the release, a move alone must not shift the window.
        send_mouse(window.lbl_logo, QEvent::MouseMove, QPoint(80, 80), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(window.pos(), moved);
        // A press that the user-name field receives does not start a drag, so the following move
        // over the card leaves the window where it was.
        send_mouse(window.txt_username, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        send_mouse(window.wrapper, QEvent::MouseMove, QPoint(90, 90), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(window.pos(), moved);

        // A right-button press does not start a drag either.
        send_mouse(window.wrapper, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
        send_mouse(window.wrapper, QEvent::MouseMove, QPoint(50, 50), Qt::NoButton, Qt::RightButton);
        QCOMPARE(window.pos(), moved);
    }
};

// QTEST_MAIN creates the QApplication these widget tests need and runs every private slot. The moc
// include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestUiLogin)
#include "test_ui_login.moc"
