// Starts the test FTP server through the fixture, says "PORT <n>" and then either ends,
// once a line arrives on its input, the way an aborted test does ("exit": no destructor,
// no atexit handler, as a sanitizer ends a process) or waits to be killed ("wait").

#include "ftp_fixture.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 || (args[1] != QLatin1String("exit") && args[1] != QLatin1String("wait")))
        return 2;
    kestrova::test::FtpServer server;
    if (!server.started()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 3;
    }
    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);
    if (args[1] == QLatin1String("exit")) {
        // Only once the test has seen the server answer: ending at once would race its first look.
        std::getchar();
        std::_Exit(1);
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
