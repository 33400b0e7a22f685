#pragma once

// Every question and message the program puts to the user in a window of its
// own goes through here, so that tests can answer them as they open, without
// waiting for a modal loop.

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace kestrova::dialogs {

// Answers a dialog in place of the user: it gets the dialog shown, not modal,
// and acts on it (a click, a key, typed text). A dialog still open afterwards
// is rejected, as if closed.
using Responder = std::function<void(QDialog* dialog)>;
// Installs `responder` and returns the one it replaces; an empty responder lets
// dialogs open for the user again.
Responder set_responder(Responder responder);

// The dialog's result: QDialog::exec(), or what the responder made of it.
int exec(QDialog& dialog);

void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
void information(QWidget* parent, const QString& title, const QString& text);

// Whether to go on at a cost (photos left unsent): true only for a press of
// `go_on_text`; Cancel, Return and Escape all stay.
bool ask_to_go_on(QWidget* parent, const QString& title, const QString& question, const QString& go_on_text);

// A folder; empty when the user cancelled. The dialog opens at `start`, or in
// the user's Pictures folder when `start` is no folder (nothing chosen yet).
QString choose_folder(QWidget* parent, const QString& title, const QString& start);

// What to do with photos whose names (as they would be sent) the project has already.
enum class DuplicateDecision { Rename, Skip, Overwrite };
// Only a press of Overwrite replaces photos on the service, and only a press
// of Skip leaves them out: closing the dialog (Escape, the title bar), Return,
// and no answer within `timeout_ms` (when above 0) keep both, as Rename.
DuplicateDecision ask_about_duplicates(QWidget* parent, const QStringList& duplicate_names, int timeout_ms = 0);

} // namespace kestrova::dialogs
