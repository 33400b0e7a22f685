#include "test_support.h"

#include <QApplication>
#include <QStyleFactory>

int run_parts_tests(int argc, char** argv);
int run_receiver_tests(int argc, char** argv);
int run_check_tests(int argc, char** argv);
int run_panel_tests(int argc, char** argv);

// One executable for the camera receiver: its parts, the receiver against real
// clients, the window's test routine and the panel.
int main(int argc, char** argv)
{
    kestrova::test::TempHome home;
    // No desktop keyring in a test: the credential store's encrypted file serves at once.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // KESTROVA_TEST_CLASS=TestCameraReceiver (for example) runs one class
    // alone, so that its functions can be named on the command line.
    const struct
    {
        const char* name;
        int (*run)(int, char**);
    } classes[] = {
        {"TestCameraParts", run_parts_tests},
        {"TestCameraReceiver", run_receiver_tests},
        {"TestCameraCheck", run_check_tests},
        {"TestCameraPanel", run_panel_tests},
    };
    const QByteArray only = qgetenv("KESTROVA_TEST_CLASS");
    int failed = 0;
    for (const auto& test_class : classes) {
        if (only.isEmpty() || only == test_class.name)
            failed += test_class.run(argc, argv) != 0;
    }
    return failed;
}
