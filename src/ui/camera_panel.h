#pragma once

#include <functional>

#include <QFrame>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrova {

class CameraCheck;
class CameraReceiver;

// The camera receiver on a card: the switch that turns it on, what to type
// into the camera (addresses, port, user name and password, each copyable),
// FTPS and the certificate's fingerprint, the passive ports for a firewall,
// the cameras connected now, the receiver's problems in words, and a Test
// that connects as a camera would.
//
// It works the receiver it is given (not owned; it must outlive the panel)
// and keeps itself up to date from the receiver's signals; it asks nothing of
// a controller. The receiver's settings (password, folder) are the caller's to
// load and keep: the panel changes only the FTPS choice, through set_settings.
class CameraPanel : public QFrame
{
    Q_OBJECT

public:
    explicit CameraPanel(CameraReceiver* receiver, QWidget* parent = nullptr);
    ~CameraPanel() override;

    // Every text again, in the current language.
    void retranslate();

    // Called when the switch is turned on, in place of starting the receiver
    // at once (the program fetches the password first); may be empty.
    std::function<void()> start_requested;

    QCheckBox* chk_receive = nullptr;
    QLabel* lbl_status = nullptr;
    QLabel* lbl_folder = nullptr;
    QLabel* lbl_addresses = nullptr;
    QLabel* lbl_port = nullptr;
    QLabel* lbl_user = nullptr;
    QLabel* lbl_password = nullptr;
    QPushButton* btn_copy_address = nullptr;
    QPushButton* btn_copy_user = nullptr;
    QPushButton* btn_copy_password = nullptr;
    QCheckBox* chk_ftps = nullptr;
    QLabel* lbl_fingerprint = nullptr;
    QLabel* lbl_passive = nullptr;
    QLabel* lbl_cameras = nullptr;
    QLabel* lbl_problem = nullptr;
    QPushButton* btn_test = nullptr;
    QLabel* lbl_test_steps = nullptr;

private:
    void on_switch(bool on);
    void on_ftps(bool on);
    void on_test();
    void show_problem(const QString& text);
    void refresh();
    void refresh_cameras();

    QPointer<CameraReceiver> _receiver;
    CameraCheck* _check = nullptr;
    QLabel* _fingerprint_title = nullptr;
    QStringList _test_lines;
};

} // namespace kestrova
