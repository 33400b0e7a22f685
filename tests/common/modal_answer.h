#pragma once

// Answering modal dialogs from widget tests. Header-only: only tests that link
// Qt Widgets include it.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace kestrova::test {

// Calls `answer` once a dialog of type T is the active modal widget, i.e. from
// inside that dialog's own exec() loop. Polls from a timer started now, so it
// must be called before the code that opens the dialog. Gives up silently
// after `timeout_ms`; the test then fails on what it expected to see.
template <typename T> void answer_next_modal(std::function<void(T*)> answer, int timeout_ms = 10000)
{
    auto* timer = new QTimer;
    const QDeadlineTimer deadline(timeout_ms);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, deadline]() {
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Ends every modal dialog still open after `timeout_ms`, so that a test whose
// dialog never gets its answer fails instead of hanging. `fired()` tells.
class ModalWatchdog
{
public:
    explicit ModalWatchdog(int timeout_ms = 15000)
    {
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, [this]() {
            _fired = true;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (dialog && dialog->isVisible() && dialog->isModal())
                    dialog->done(QDialog::Rejected);
            }
        });
        _timer.start(timeout_ms);
    }

    bool fired() const { return _fired; }

private:
    QTimer _timer;
    bool _fired = false;
};

} // namespace kestrova::test
