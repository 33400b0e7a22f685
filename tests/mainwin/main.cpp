#include "test_support.h"

#include <QApplication>
#include <QStyleFactory>

int run_shell_tests(int argc, char** argv);
int run_upload_page_tests(int argc, char** argv);
int run_dashboard_tests(int argc, char** argv);
int run_system_page_tests(int argc, char** argv);
int run_fit_tests(int argc, char** argv);
int run_qt_texts_tests(int argc, char** argv);
int run_on_screen_child(int argc, char** argv);

// One executable for the main window; each page has its own test class.
int main(int argc, char** argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "--on-screen") == 0)
        return run_on_screen_child(argc, argv);

    kestrova::test::TempHome home;
    QApplication app(argc, argv);
    // The controller runs the program in this style; the standard icons come from it.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    int failed = 0;
    failed += run_shell_tests(argc, argv) != 0;
    failed += run_upload_page_tests(argc, argv) != 0;
    failed += run_dashboard_tests(argc, argv) != 0;
    failed += run_system_page_tests(argc, argv) != 0;
    failed += run_fit_tests(argc, argv) != 0;
    failed += run_qt_texts_tests(argc, argv) != 0;
    return failed;
}
