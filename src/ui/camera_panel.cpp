/*
 * Builds the camera receiver's card and keeps it in step with a CameraReceiver it does not own.
 * The constructor lays out the fields, copy buttons and switches, and wires the receiver's
 * running, settings, cameras and problem signals to refresh, refresh_cameras and show_problem.
 * refresh rewrites every field from the receiver's settings and state, setting the two check boxes
 * under signal blockers so that this cannot loop back into on_switch or on_ftps. User actions flow
 * the other way: the switch starts or stops the receiver, the FTPS box writes back a changed copy
 * of the settings, and Test drives a CameraCheck whose steps collect in _test_lines.
 */
#include "ui/camera_panel.h"

#include "camera/camera_addresses.h"
#include "camera/camera_check.h"
#include "camera/camera_receiver.h"
#include "text/i18n.h"
#include "ui/page_widgets.h"
#include "ui/style.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kestrova {

using namespace ui_main;

namespace {

QString value_style()
{
    return QStringLiteral("font-size: 14px; font-weight: 700; color: ") % TEXT % QStringLiteral(";");
}

QString note_style(const QString& colour)
{
    return QStringLiteral("font-size: 12px; color: ") % colour % QStringLiteral(";");
}

// A new look for a label of _plain_label, which keeps off the card's fill and border.
void restyle(QLabel* label, const QString& style)
{
    // The two properties go after the caller's style each time, because setStyleSheet replaces the
    // label's whole sheet.
    label->setStyleSheet(style % QStringLiteral(" background: transparent; border: none;"));
}

// A value the photographer types into the camera: selectable, in a fixed face
// where letters and digits must not be mistaken for each other.
QLabel* typed_value()
{
    QLabel* label = _plain_label(QString(), value_style() % QStringLiteral(" font-family: monospace;"));
    // Selectable so a value can also be copied by hand, beside the copy buttons.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* copy_button()
{
    QPushButton* button = _btn(QString(), BG_INPUT, BORDER_LIGHT, TEXT_GREY);
    _keyed(button, "camera_copy");
    button->setFixedSize(90, 30);
    return button;
}

void copy_to_clipboard(const QString& text)
{
    // The pointer is checked first; when it is null the copy does nothing.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace

CameraPanel::CameraPanel(CameraReceiver* receiver, QWidget* parent)
    : QFrame(parent)
    , _receiver(receiver)
    , _check(new CameraCheck(this))
{
    setObjectName(QStringLiteral("camera_panel"));
    // The selector limits the fill, border and radius to this frame, so child frames and labels
    // that inherit the sheet do not draw the card's border.
    setStyleSheet(QStringLiteral("QFrame#camera_panel { background: ") % BG_CARD %
                  QStringLiteral("; border: 1px solid ") % BORDER_CARD % QStringLiteral("; border-radius: 16px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    auto [header_row, header_title] =
        _card_section_header(QString(), GREEN_DIM, QStyle::SP_DriveNetIcon, QApplication::style());
    _keyed(header_title, "camera_panel_title");
    chk_receive = _check_box();
    _keyed(chk_receive, "camera_receive_switch");
    header_row->addWidget(chk_receive);
    layout->addLayout(header_row);
    auto* note = _keyed(_plain_label(QString(), note_style(TEXT_DIM)), "camera_panel_note");
    note->setWordWrap(true);
    layout->addWidget(note);
    lbl_status = _plain_label(QString(), note_style(TEXT_GREY));
    layout->addWidget(lbl_status);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    int row = 0;
    // row is captured by reference and advanced on each call, so rows appear in call order; a null
    // copy button leaves column 2 empty.
    const auto add_row = [&](const char* key, QLabel* value, QPushButton* copy) {
        grid->addWidget(_keyed(_field_label(QString()), key), row, 0, Qt::AlignVCenter);
        grid->addWidget(value, row, 1, Qt::AlignVCenter);
        if (copy)
            grid->addWidget(copy, row, 2, Qt::AlignVCenter);
        ++row;
    };
    lbl_addresses = typed_value();
    lbl_addresses->setWordWrap(true);
    btn_copy_address = copy_button();
    lbl_port = typed_value();
    lbl_user = typed_value();
    btn_copy_user = copy_button();
    lbl_password = typed_value();
    btn_copy_password = copy_button();
    lbl_folder = _plain_label(QString(), note_style(TEXT_GREY));
    lbl_folder->setWordWrap(true);
    lbl_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    add_row("camera_address_label", lbl_addresses, btn_copy_address);
    add_row("camera_port_label", lbl_port, nullptr);
    add_row("camera_user_label", lbl_user, btn_copy_user);
    add_row("camera_password_label", lbl_password, btn_copy_password);
    add_row("camera_folder_label", lbl_folder, nullptr);
    // Column 1 takes all spare width, keeping field labels and copy buttons at their natural size.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    chk_ftps = _check_box();
    _keyed(chk_ftps, "camera_ftps");
    layout->addWidget(chk_ftps);
    _fingerprint_title = _keyed(_field_label(QString()), "camera_fingerprint_label");
    layout->addWidget(_fingerprint_title);
    lbl_fingerprint = _plain_label(QString(), note_style(TEXT) % QStringLiteral(" font-family: monospace;"));
    lbl_fingerprint->setWordWrap(true);
    lbl_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lbl_fingerprint);
    lbl_passive = _plain_label(QString(), note_style(TEXT_DIM));
    layout->addWidget(lbl_passive);

    layout->addWidget(_keyed(_field_label(QString()), "camera_connected_title"));
    lbl_cameras = _plain_label(QString(), note_style(TEXT));
    lbl_cameras->setWordWrap(true);
    layout->addWidget(lbl_cameras);

    lbl_problem = _plain_label(QString(), note_style(RED));
    lbl_problem->setWordWrap(true);
    // Stays hidden until show_problem; on_switch hides it again when the receiver is switched on.
    lbl_problem->hide();
    layout->addWidget(lbl_problem);

    auto* test_row = new QHBoxLayout;
    btn_test = _btn(QString());
    _keyed(btn_test, "camera_test");
    btn_test->setFixedWidth(140);
    test_row->addWidget(btn_test, 0, Qt::AlignTop);
    lbl_test_steps = _plain_label(QString(), note_style(TEXT_GREY));
    lbl_test_steps->setWordWrap(true);
    test_row->addWidget(lbl_test_steps, 1);
    layout->addLayout(test_row);

    connect(chk_receive, &QCheckBox::toggled, this, &CameraPanel::on_switch);
    connect(chk_ftps, &QCheckBox::toggled, this, &CameraPanel::on_ftps);
    connect(btn_test, &QPushButton::clicked, this, &CameraPanel::on_test);
    // Copies the bare first address that refresh keeps as a property, not the label's text with
    // its interface names and line breaks.
    connect(btn_copy_address, &QPushButton::clicked, this,
            [this] { copy_to_clipboard(lbl_addresses->property("first_address").toString()); });
    connect(btn_copy_user, &QPushButton::clicked, this, [this] { copy_to_clipboard(lbl_user->text()); });
    connect(btn_copy_password, &QPushButton::clicked, this, [this] { copy_to_clipboard(lbl_password->text()); });
    // Each step adds a tick or cross line, and the label always shows every line collected so far.
    connect(_check, &CameraCheck::step, this, [this](bool ok, const QString& text) {
        _test_lines << (ok ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + text;
        lbl_test_steps->setText(_test_lines.join(QLatin1Char('\n')));
    });
    // on_test disables the button while a check runs; only finished enables it again.
    connect(_check, &CameraCheck::finished, this, [this] { btn_test->setEnabled(true); });
    // With no receiver nothing is connected, and the panel shows only the off status.
    if (_receiver) {
        connect(_receiver, &CameraReceiver::running_changed, this, &CameraPanel::refresh);
        connect(_receiver, &CameraReceiver::settings_changed, this, &CameraPanel::refresh);
        connect(_receiver, &CameraReceiver::cameras_changed, this, &CameraPanel::refresh_cameras);
        connect(_receiver, &CameraReceiver::problem, this, &CameraPanel::show_problem);
    }
    // One refresh fills every field before the receiver sends any signal.
    refresh();
}

CameraPanel::~CameraPanel() = default;

void CameraPanel::on_switch(bool on)
{
    if (!_receiver)
        return;
    // Switching on clears an old problem; when start_requested is set, it runs in place of
    // starting the receiver directly.
    if (on) {
        lbl_problem->hide();
        if (start_requested)
            start_requested();
        else
            _receiver->start();
    } else {
        _receiver->stop();
    }
    // refresh also sets the switch to the receiver's real state, so when a deferred start has not
    // begun running yet, the switch goes back to unchecked.
    refresh();
}

void CameraPanel::on_ftps(bool on)
{
    // Nothing is written when the box already matches the settings.
    if (!_receiver || _receiver->settings().ftps == on)
        return;
    // The whole settings are copied and handed back with only ftps changed, so the caller's other
    // values stay as they were.
    CameraSettings settings = _receiver->settings();
    settings.ftps = on;
    _receiver->set_settings(settings);
}

void CameraPanel::on_test()
{
    _test_lines.clear();
    // A test needs a running receiver; otherwise a single cross line is shown and no check starts.
    if (!_receiver || !_receiver->running()) {
        _test_lines << QStringLiteral("✗ ") + _t(QStringLiteral("camera_check_not_running"));
        lbl_test_steps->setText(_test_lines.join(QLatin1Char('\n')));
        return;
    }
    lbl_test_steps->clear();
    // The button is disabled only when start accepts the target; a refused start leaves it
    // enabled.
    if (_check->start(CameraCheck::target_for(*_receiver)))
        btn_test->setEnabled(false);
}

void CameraPanel::show_problem(const QString& text)
{
    lbl_problem->setText(text);
    lbl_problem->show();
}

void CameraPanel::refresh()
{
    const bool running = _receiver && _receiver->running();
    {
        // Blocked so that matching the box to the receiver's state does not call on_switch and
        // start or stop the receiver again.
        const QSignalBlocker block(chk_receive);
        chk_receive->setChecked(running);
    }
    // _receiver is dereferenced only when running is true, and running can be true only with a
    // receiver.
    lbl_status->setText(running ? _t(QStringLiteral("camera_on"), QString::number(_receiver->port()))
                                : _t(QStringLiteral("camera_off")));
    restyle(lbl_status, note_style(running ? GREEN : TEXT_GREY) % QStringLiteral(" font-weight: 600;"));
    // Without a receiver only the switch and status are set; the other fields keep their earlier
    // text.
    if (!_receiver)
        return;
    const CameraSettings& settings = _receiver->settings();
    const QVector<CameraAddress> addresses = camera_addresses(settings.bind_address);
    QStringList lines;
    for (const CameraAddress& address : addresses) {
        // A named interface reads as "address  (name)"; the copy button still takes the bare
        // address.
        lines << (address.interface_name.isEmpty()
                      ? address.address
                      : address.address + QStringLiteral("  (") + address.interface_name + QLatin1Char(')'));
    }
    // An empty list stores an empty string, and the copy button is disabled below.
    lbl_addresses->setProperty("first_address", addresses.isEmpty() ? QString() : addresses.first().address);
    // A sentence in place of addresses reads as one, not as something to type.
    lbl_addresses->setText(lines.isEmpty() ? _t(QStringLiteral("camera_no_address")) : lines.join(QLatin1Char('\n')));
    restyle(lbl_addresses,
            lines.isEmpty() ? note_style(YELLOW) : value_style() % QStringLiteral(" font-family: monospace;"));
    btn_copy_address->setEnabled(!addresses.isEmpty());
    // While running the port in use is shown, otherwise the configured one.
    lbl_port->setText(QString::number(running ? _receiver->port() : settings.port));
    lbl_user->setText(settings.user);
    lbl_password->setText(settings.password);
    lbl_folder->setText(QDir::toNativeSeparators(settings.folder));
    {
        const QSignalBlocker block(chk_ftps);
        chk_ftps->setChecked(settings.ftps);
    }
    // Title and fingerprint are shown only with FTPS, and only then is the fingerprint read.
    _fingerprint_title->setVisible(settings.ftps);
    lbl_fingerprint->setVisible(settings.ftps);
    if (settings.ftps)
        lbl_fingerprint->setText(_receiver->fingerprint());
    // The range reads first–last, so passive_first 50000 and passive_last 50010 show 50000–50010.
    lbl_passive->setText(
        _t(QStringLiteral("camera_passive_ports"),
           QString::number(settings.passive_first) + QStringLiteral("–") + QString::number(settings.passive_last)));
    // Every full refresh also rebuilds the camera lines.
    refresh_cameras();
}

void CameraPanel::refresh_cameras()
{
    QStringList lines;
    if (_receiver) {
        for (const CameraInfo& camera : _receiver->cameras()) {
            // A camera that has sent no file gets the shorter line, without a count or a last
            // file.
            lines << (camera.files == 0 ? _tf(QStringLiteral("camera_line_empty"), {camera.address})
                                        : _tf(QStringLiteral("camera_line"),
                                              {camera.address, QString::number(camera.files), camera.last_file}));
        }
    }
    lbl_cameras->setText(lines.isEmpty() ? _t(QStringLiteral("camera_none_connected")) : lines.join(QLatin1Char('\n')));
}

void CameraPanel::retranslate()
{
    _retranslate_texts(this);
    // Texts composed from receiver data, such as the status and camera lines, are built again by
    // refresh.
    refresh();
}

} // namespace kestrova
