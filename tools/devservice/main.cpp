// kestrova-devservice: the local stand-in for the Kestrova web service, for the
// demo and for trying the program without an account on the real service.

#include "devservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <exception>

// Parses the command line into Options, checks the delay, the port and the certificate/key pair,
// then runs a DevService until SIGINT or SIGTERM arrives. Any invalid value ends the program with
// status 2 before anything listens, and an exception while starting or serving is printed and
// gives status 1. The end signals are blocked before the service starts its thread and are then
// taken with sigwait, so shutdown runs on the main thread through stop() and not inside a signal
// handler.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Kestrova web service (127.0.0.1 only)."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8765)."),
                                         QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption data_option(QStringLiteral("data-dir"),
                                         QStringLiteral("Folder for accounts, projects and uploaded photos."),
                                         QStringLiteral("dir"), QStringLiteral("devservice-data"));
    const QCommandLineOption cert_option(QStringLiteral("cert"), QStringLiteral("TLS certificate (PEM); with --key."),
                                         QStringLiteral("file"));
    const QCommandLineOption key_option(QStringLiteral("key"), QStringLiteral("TLS private key (PEM); with --cert."),
                                        QStringLiteral("file"));
    const QCommandLineOption delay_option(QStringLiteral("delay-ms"),
                                          QStringLiteral("Answer every request only after this many milliseconds."),
                                          QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({port_option, data_option, cert_option, key_option, delay_option});
    parser.process(app);

    bool port_ok = false;
    kestrova::devservice::Options options;
    // toInt leaves port_ok false for text that is not a number; "0" passes and lets the service
    // pick any free port.
    options.port = parser.value(port_option).toInt(&port_ok);
    // Resolved against the current directory now, so the folder printed below is a full path.
    options.data_dir = QDir(parser.value(data_option)).absolutePath();
    options.cert_file = parser.value(cert_option);
    options.key_file = parser.value(key_option);
    bool delay_ok = false;
    options.answer_delay_ms = parser.value(delay_option).toInt(&delay_ok);
    // The delay is checked before the port, so when both are wrong only "invalid delay" is
    // reported.
    if (!delay_ok || options.answer_delay_ms < 0) {
        std::fprintf(stderr, "kestrova-devservice: invalid delay\n");
        return 2;
    }
    if (!port_ok || options.port < 0 || options.port > 65535) {
        std::fprintf(stderr, "kestrova-devservice: invalid port\n");
        return 2;
    }
    // Exactly one of the two given is rejected; neither means plain HTTP and both mean HTTPS.
    if (options.cert_file.isEmpty() != options.key_file.isEmpty()) {
        std::fprintf(stderr, "kestrova-devservice: --cert and --key go together\n");
        return 2;
    }

    // Wait for the end signal synchronously instead of in a handler.
    sigset_t end_signals;
    sigemptyset(&end_signals);
    sigaddset(&end_signals, SIGINT);
    sigaddset(&end_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &end_signals, nullptr); // before any thread starts, so all inherit it

    try {
        // Scoped inside the try so the service's destructor, which also stops it, runs before any
        // return below.
        kestrova::devservice::DevService service(options);
        service.start();
        std::printf("Kestrova stand-in service on %s\nData folder: %s\nDemo account: demo / demo\n",
                    service.base_url().c_str(), qPrintable(QDir::toNativeSeparators(options.data_dir)));
        // Flushed so the address shows at once even when stdout is a pipe and fully buffered.
        std::fflush(stdout);
        int received = 0;
        // Blocks until SIGINT or SIGTERM is pending; this works only because both stay blocked in
        // every thread.
        sigwait(&end_signals, &received);
        service.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrova-devservice: %s\n", e.what());
        return 1;
    }
    return 0;
}
