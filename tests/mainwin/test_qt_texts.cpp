/*
 * Checks that the words Qt draws in its own dialogs and widgets follow the language chosen through
 * LanguageManager. A QtTexts translator is installed once before all tests and removed after them.
 * Each test then only switches the language and builds a fresh message box, input dialog,
 * non-native folder dialog or line-edit menu to read its texts. Button texts are compared as
 * sorted lists, so the order in which a button box lays out its buttons does not matter.
 */
#include "text/i18n.h"
#include "ui/qt_texts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace kestrova;

namespace {

// Gathers the text of every button in the box and sorts it, so a comparison does not depend on the
// box's layout order.
QStringList button_texts(QDialogButtonBox* box)
{
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

// Takes the list by value and returns it sorted, so expected rows can be written in any order and
// still match button_texts.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Qt's own words in the dialogs the program opens follow the catalogue's
// language, as the program's own texts do.
class TestQtTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::installTranslator(&_texts); }
    void cleanupTestCase() { QApplication::removeTranslator(&_texts); }

    void standardButtons_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("question"); // Yes, No, Cancel
        QTest::addColumn<QStringList>("message");  // OK
        QTest::newRow("th") << "th" << sorted({QStringLiteral("ใช่"), QStringLiteral("ไม่ใช่"), QStringLiteral("ยกเลิก")})
                            << QStringList{QStringLiteral("ตกลง")};
        // Qt's own Yes and No texts carry an "&" mnemonic marker, so the English expectation keeps
        // it.
        QTest::newRow("en") << "en" << sorted({QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")})
                            << QStringList{QStringLiteral("OK")};
    }

    void standardButtons()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, question);
        QFETCH(QStringList, message);
        // Set before any dialog is built, so each new dialog takes its texts in this language.
        LanguageManager::set_language(lang);

        QMessageBox ask(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(button_texts(ask.findChild<QDialogButtonBox*>()), question);
        QMessageBox tell(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok);
        QCOMPARE(button_texts(tell.findChild<QDialogButtonBox*>()), message);

        QInputDialog input;
        input.setLabelText(QStringLiteral("name"));
        input.show();
        // Only Thai and English rows exist, so any code other than "th" is checked against the
        // English texts.
        const bool thai = lang == QLatin1String("th");
        QCOMPARE(button_texts(input.findChild<QDialogButtonBox*>()),
                 sorted({thai ? QStringLiteral("ตกลง") : QStringLiteral("OK"),
                         thai ? QStringLiteral("ยกเลิก") : QStringLiteral("Cancel")}));
        input.hide();
    }

    // The folder dialog of "Select Folder" where the desktop offers none of its own.
    void folderDialogInThai()
    {
        LanguageManager::set_language(QStringLiteral("th"));
        QFileDialog dialog;
        // Forces Qt's own dialog, so its labels can be found by object name; a native dialog has
        // no such child widgets.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.show();
        // Lets the shown dialog handle its pending events, so its labels hold their folder-mode
        // texts before they are read.
        QCoreApplication::processEvents();
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(), QStringLiteral("ดูใน:"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text(), QStringLiteral("โฟลเดอร์:"));
        QStringList buttons = button_texts(dialog.findChild<QDialogButtonBox*>());
        QCOMPARE(buttons, sorted({QStringLiteral("เลือก"), QStringLiteral("ยกเลิก")}));
        dialog.hide();
    }

    void editMenuInThai()
    {
        LanguageManager::set_language(QStringLiteral("th"));
        QLineEdit field(QStringLiteral("text"));
        // createStandardContextMenu gives the new menu to the caller, so the unique_ptr deletes it
        // when the test ends.
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        // Separators are skipped, and each text is cut at its first tab so any shortcut part is
        // dropped; the seven entries left are compared in menu order.
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                texts << action->text().section(QLatin1Char('\t'), 0, 0);
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("เลิกทำ"), QStringLiteral("ทำซ้ำ"), QStringLiteral("ตัด"),
                                     QStringLiteral("คัดลอก"), QStringLiteral("วาง"), QStringLiteral("ลบ"),
                                     QStringLiteral("เลือกทั้งหมด")}));
    }

private:
    // The translator lives as long as the test object, so it outlives its installation by
    // initTestCase until cleanupTestCase removes it.
    QtTexts _texts;
};

// Runs every slot of TestQtTexts and returns QTest's result, which is zero when all pass.
int run_qt_texts_tests(int argc, char** argv)
{
    TestQtTexts tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_qt_texts.moc"
