/*
 * Turns the controller's upload state into the tray's icon, tooltip and menu. tray_look ranks a
 * TrayState into one of four looks, tray_state_lines puts it into lines in the current language,
 * and TrayIcon paints a badge in the look's colour over the logo. set_state stores the state,
 * repaints the icon only when the look changes, then calls retranslate, which reads _state for
 * every text, visibility and enabled flag. The menu's actions only emit signals and change nothing
 * themselves.
 */
#include "ui/tray_icon.h"

#include "text/i18n.h"
#include "ui/assets.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace kestrova {

namespace {

// The side of the square pixmap in pixels; the fallback tile and the badge are both sized from it.
constexpr int ICON_SIZE = 64;

QColor badge_colour(TrayLook look)
{
    switch (look) {
    case TrayLook::Waiting:
        return QColor(0xf5, 0x9e, 0x0b); // amber: something needs another try
    case TrayLook::Sending:
        return QColor(0x22, 0xc5, 0x5e); // green: photos are moving
    case TrayLook::Watching:
        return QColor(0x3b, 0x82, 0xf6); // blue: waiting for new photos
    case TrayLook::Idle:
        break;
    }
    // Idle gets an invalid colour, which _icon_for takes as "draw no badge".
    return QColor();
}

QPixmap base_pixmap()
{
    const QString logo = _asset(QStringLiteral("logo.png"));
    QPixmap pixmap;
    if (QFileInfo(logo).isFile())
        pixmap = QPixmap(logo).scaled(ICON_SIZE, ICON_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A logo that is missing or fails to load leaves the pixmap null, so the code falls through to
    // the plain tile.
    if (!pixmap.isNull())
        return pixmap;
    // Without the logo: a plain tile, so the badge still has something to sit on.
    pixmap = QPixmap(ICON_SIZE, ICON_SIZE);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x29, 0x37));
    p.setPen(Qt::NoPen);
    // Inset 2 px on each side: a 60 x 60 rounded square with 12 px corners on a transparent 64 x
    // 64 field.
    p.drawRoundedRect(QRectF(2, 2, ICON_SIZE - 4, ICON_SIZE - 4), 12, 12);
    return pixmap;
}

} // namespace

// The checks run in order, so the first match wins: with watching and sending both true and
// nothing waiting or paused, the look is Sending.
TrayLook tray_look(const TrayState& state)
{
    // Paused sending needs a hand as much as photos that wait.
    if (state.waiting > 0 || state.paused)
        return TrayLook::Waiting;
    if (state.sending)
        return TrayLook::Sending;
    if (state.watching)
        return TrayLook::Watching;
    return TrayLook::Idle;
}

QStringList tray_state_lines(const TrayState& state)
{
    QStringList lines;
    // The folder line needs both names; with only one of them known it is left out.
    if (!state.folder.isEmpty() && !state.project.isEmpty())
        lines << state.folder + QStringLiteral(" → ") + state.project;
    if (state.paused)
        lines << _t(QStringLiteral("tray_paused"));
    else if (state.sending)
        lines << _t(QStringLiteral("tray_sending"),
                    QString::number(state.sent) + QStringLiteral(" / ") + QString::number(state.total));
    if (state.online > 0)
        lines << _t(QStringLiteral("tray_online"), QString::number(state.online));
    if (state.waiting > 0)
        lines << _t(QStringLiteral("tray_waiting"), QString::number(state.waiting));
    if (state.watching)
        lines << _t(QStringLiteral("tray_watching"));
    // A state that reports nothing, such as a default TrayState, still gives one line.
    if (lines.isEmpty())
        lines << _t(QStringLiteral("tray_idle"));
    return lines;
}

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
{
    // The menu gets no parent, so the destructor has to delete it.
    menu = new QMenu;
    act_status = menu->addAction(QString());
    act_status->setEnabled(false);
    act_problem = menu->addAction(QString());
    act_problem->setEnabled(false);
    menu->addSeparator();
    act_show = menu->addAction(QString());
    act_pause = menu->addAction(QString());
    act_send_now = menu->addAction(QString());
    act_stop = menu->addAction(QString());
    act_open_project = menu->addAction(QString());
    menu->addSeparator();
    act_quit = menu->addAction(QString());
    connect(act_show, &QAction::triggered, this, &TrayIcon::show_requested);
    // This asks for the opposite of the stored paused flag. The menu text only changes once a new
    // state comes back through set_state.
    connect(act_pause, &QAction::triggered, this, [this] { emit pause_requested(!_state.paused); });
    connect(act_send_now, &QAction::triggered, this, &TrayIcon::send_now_requested);
    connect(act_stop, &QAction::triggered, this, &TrayIcon::stop_watching_requested);
    connect(act_open_project, &QAction::triggered, this, &TrayIcon::open_project_requested);
    connect(act_quit, &QAction::triggered, this, &TrayIcon::quit_requested);

    tray = new QSystemTrayIcon(this);
    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Single and double clicks open the window; a context click shows the menu set above.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit show_requested();
    });
    // The icon is still null here, so this first call always paints the Idle look and fills every
    // text.
    set_state(TrayState());
}

TrayIcon::~TrayIcon()
{
    // The tray does not own its context menu.
    delete menu;
}

QIcon TrayIcon::_icon_for(TrayLook look) const
{
    QPixmap pixmap = base_pixmap();
    const QColor colour = badge_colour(look);
    if (colour.isValid()) {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 4));
        p.setBrush(colour);
        // The badge's diameter is 0.46 x 64 = 29.44 px. It sits in the bottom-right corner, 2 px
        // from the edges, with a 4 px white outline.
        const qreal d = ICON_SIZE * 0.46;
        p.drawEllipse(QRectF(ICON_SIZE - d - 2, ICON_SIZE - d - 2, d, d));
    }
    return QIcon(pixmap);
}

void TrayIcon::set_state(const TrayState& state)
{
    // The null-icon check makes the first call paint even though the default look equals the new
    // one.
    const bool look_changed = tray->icon().isNull() || tray_look(state) != tray_look(_state);
    _state = state;
    if (look_changed)
        tray->setIcon(_icon_for(tray_look(_state)));
    // The texts are redone on every state change, even when the icon stays the same.
    retranslate();
}

void TrayIcon::retranslate()
{
    const QStringList lines = tray_state_lines(_state);
    // The tooltip puts the program's name first, then one fact per line; the menu's status line
    // joins the same facts with " · ".
    tray->setToolTip(QStringLiteral("Kestrova Upload\n") + lines.join(QLatin1Char('\n')));
    act_status->setText(lines.join(QStringLiteral(" · ")));
    act_problem->setText(_state.problem);
    act_problem->setVisible(!_state.problem.isEmpty());
    act_show->setText(_t(QStringLiteral("tray_show")));
    act_pause->setText(_t(_state.paused ? QStringLiteral("tray_resume") : QStringLiteral("tray_pause")));
    act_pause->setVisible(_state.watching);
    act_send_now->setText(_t(QStringLiteral("send_now")));
    act_send_now->setVisible(_state.watching);
    // Send Now can be clicked only while photos wait or sending is paused.
    act_send_now->setEnabled(_state.waiting > 0 || _state.paused);
    act_stop->setText(_t(QStringLiteral("stop_scanning")));
    act_stop->setVisible(_state.watching);
    act_open_project->setText(_t(QStringLiteral("tray_open_project")));
    act_open_project->setEnabled(!_state.project.isEmpty());
    act_quit->setText(_t(QStringLiteral("tray_quit")));
}

void TrayIcon::show()
{
    // Without a system tray the icon stays hidden, but the object and its signals still work.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray->show();
}

void TrayIcon::hide()
{
    tray->hide();
}

} // namespace kestrova
