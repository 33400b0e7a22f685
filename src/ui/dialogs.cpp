/*
 * Routes every window that asks the user something through `exec`. With no responder installed,
 * `exec` runs the dialog's own modal loop. Once `set_responder` installs one, `exec` shows the
 * dialog, lets the responder act on it, and rejects it if it is still open. The message boxes, the
 * go-on question, the folder chooser and the duplicates question each build their dialog, pass it
 * to `exec`, and then read the answer from the dialog's state or from local variables.
 */
#include "ui/dialogs.h"

#include "text/i18n.h"
#include "ui/style.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace kestrova::dialogs {

namespace {

// A function-local static, empty until `set_responder` fills it, so dialogs start out modal.
Responder& responder()
{
    static Responder installed;
    return installed;
}

void message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    exec(box);
}

} // namespace

Responder set_responder(Responder responder_)
{
    return std::exchange(responder(), std::move(responder_));
}

int exec(QDialog& dialog)
{
    if (!responder())
        return dialog.exec();
    // Shown first so that the responder acts on visible widgets, and so that `isVisible`
    // afterwards tells whether it closed the dialog.
    dialog.show();
    // A copy: the responder may put another in its place while it answers.
    const Responder answer = responder();
    answer(&dialog);
    // Rejecting a dialog left open makes `result` come out as Rejected, the same as closing it.
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    message(QMessageBox::Warning, parent, title, text);
}

void critical(QWidget* parent, const QString& title, const QString& text)
{
    message(QMessageBox::Critical, parent, title, text);
}

void information(QWidget* parent, const QString& title, const QString& text)
{
    message(QMessageBox::Information, parent, title, text);
}

bool ask_to_go_on(QWidget* parent, const QString& title, const QString& question, const QString& go_on_text)
{
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
    // Accept and reject roles; Cancel is both the default and the escape button, so Return and
    // Escape both land on it.
    QPushButton* go_on = box.addButton(go_on_text, QMessageBox::AcceptRole);
    QPushButton* stay = box.addButton(_t(QStringLiteral("cancel")), QMessageBox::RejectRole);
    box.setDefaultButton(stay);
    box.setEscapeButton(stay);
    exec(box);
    return box.clickedButton() == go_on;
}

QString choose_folder(QWidget* parent, const QString& title, const QString& start)
{
    QString where = start;
    // Where to open: `start` if it is a folder, otherwise the Pictures location, otherwise the
    // home folder.
    if (!QFileInfo(where).isDir()) {
        where = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!QFileInfo(where).isDir())
            where = QDir::homePath();
    }
    QFileDialog dialog(parent, title, where);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Gives an empty string both for a cancel and for an accepted dialog that returns no
    // selection.
    if (exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

DuplicateDecision ask_about_duplicates(QWidget* parent, const QStringList& duplicate_names, int timeout_ms)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(_t(QStringLiteral("duplicate_found")));
    dialog.setModal(true);
    dialog.resize(720, 560);
    dialog.setStyleSheet(ui_main::STYLE_DUPLICATE_DIALOG);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(30, 28, 30, 24);
    layout->setSpacing(14);

    // The heading, the question and what each answer does: each said once.
    auto* title = new QLabel(_t(QStringLiteral("duplicate_heading"), QString::number(duplicate_names.size())));
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* subtitle = new QLabel(_t(QStringLiteral("duplicate_question")));
    subtitle->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(subtitle);
    auto* desc = new QLabel(_t(QStringLiteral("duplicate_choices_note")));
    desc->setObjectName(QStringLiteral("desc"));
    desc->setWordWrap(true);
    layout->addWidget(desc);

    auto* list = new QListWidget;
    for (const QString& name : duplicate_names)
        list->addItem(QStringLiteral("• ") + name);
    // A stretch of 1 gives the list all the spare height.
    layout->addWidget(list, 1);

    // Nothing is replaced and nothing left out unless the user says so: closed
    // without a choice, or left unanswered, the photos go under new names.
    DuplicateDecision decision = DuplicateDecision::Rename;
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    const struct
    {
        const char* key;
        DuplicateDecision decision;
    } choices[] = {{"rename", DuplicateDecision::Rename},
                   {"skip", DuplicateDecision::Skip},
                   {"overwrite", DuplicateDecision::Overwrite}};
    for (const auto& choice : choices) {
        auto* button = new QPushButton(_t(QString::fromLatin1(choice.key)));
        if (choice.decision == DuplicateDecision::Overwrite)
            button->setObjectName(QStringLiteral("primary"));
        // With auto-default off, moving focus onto another button does not make it the one that
        // Return presses; only Rename stays the default.
        button->setAutoDefault(false);
        button->setDefault(choice.decision == DuplicateDecision::Rename);
        // The lambda holds `dialog` and `decision` by reference; `exec` returns before this
        // function does, so both still exist whenever a click can arrive.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &decision, value = choice.decision] {
            decision = value;
            dialog.accept();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);

    // When the timer fires it rejects the dialog, so `decision` keeps Rename; a `timeout_ms` of 0
    // or below never starts the timer.
    QTimer unanswered;
    unanswered.setSingleShot(true);
    QObject::connect(&unanswered, &QTimer::timeout, &dialog, &QDialog::reject);
    if (timeout_ms > 0)
        unanswered.start(timeout_ms);
    exec(dialog);
    return decision;
}

} // namespace kestrova::dialogs
