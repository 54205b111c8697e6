// wharftoll-web: the web view of the station, beside the station server.
//   wharftoll-web [--listen ADDR:PORT] [--host H] [--port P] [--dbname D] [--user U] [--passfile F]
//                 [--cert CERT.pem --key KEY.pem]
// It reads the station server as a role that reads everything and writes nothing (made with
// `wharftoll-server add-reader`); that role's password comes from a PostgreSQL password file, never
// from the command line. Loopback only unless told otherwise; TLS when a certificate is given.
#include "core/error.h"
#include "web/webserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int usage(FILE* to)
{
    std::fputs("usage: wharftoll-web [--listen ADDR:PORT] [--host H] [--port P] [--dbname D] [--user U]\n"
               "                     [--passfile F] [--cert CERT.pem --key KEY.pem]\n"
               "  --listen   where the pages are served (default 127.0.0.1:8080)\n"
               "  --host, --port, --dbname, --user   the station server and the reading role\n"
               "  --passfile a PostgreSQL password file (mode 0600) holding that role's password\n"
               "  --cert, --key   serve HTTPS with this certificate and key (PEM)\n",
               to);
    return to == stdout ? 0 : 2;
}

int signalPipe[2];

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wharftoll-web"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WHARFTOLL_VERSION));
    QStringList args = app.arguments().mid(1);
    if (args.contains(QLatin1String("--help")))
        return usage(stdout);
    if (args.contains(QLatin1String("--version"))) {
        std::printf("wharftoll-web %s\n", WHARFTOLL_VERSION);
        return 0;
    }
    web::WebServer::Options o;
    o.database.applicationName = QStringLiteral("wharftoll-web");
    o.database.user = QStringLiteral("wharftoll_web");
    o.database.database = QStringLiteral("wharftoll");
    while (!args.isEmpty()) {
        const QString key = args.takeFirst();
        if (args.isEmpty())
            return usage(stderr);
        const QString value = args.takeFirst();
        if (key == QLatin1String("--listen")) {
            const int colon = value.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            o.port = colon < 0 ? 0 : value.mid(colon + 1).toInt(&ok);
            if (!ok || o.port < 0 || o.port > 65535)
                return usage(stderr);
            o.address = value.left(colon);
        } else if (key == QLatin1String("--host")) {
            o.database.host = value;
        } else if (key == QLatin1String("--port")) {
            o.database.port = value.toInt();
        } else if (key == QLatin1String("--dbname")) {
            o.database.database = value;
        } else if (key == QLatin1String("--user")) {
            o.database.user = value;
        } else if (key == QLatin1String("--passfile")) {
            o.database.passFile = value;
        } else if (key == QLatin1String("--cert")) {
            o.certificateFile = value;
        } else if (key == QLatin1String("--key")) {
            o.keyFile = value;
        } else {
            return usage(stderr);
        }
    }
    if (o.certificateFile.isEmpty() != o.keyFile.isEmpty()) {
        std::fputs("--cert and --key go together\n", stderr);
        return 2;
    }
    web::WebServer server(o);
    try {
        server.start();
    } catch (const core::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s://%s:%d/\n", server.secure() ? "https" : "http", qPrintable(o.address), server.port());
    std::fflush(stdout);

    // SIGINT and SIGTERM end the event loop, so that the server stops cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        const auto onSignal = [](int) { [[maybe_unused]] auto n = ::write(signalPipe[0], "x", 1); };
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    const int rc = app.exec();
    server.stop();
    return rc;
}
