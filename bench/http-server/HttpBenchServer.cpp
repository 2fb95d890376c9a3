// The server as the benchmark drives it: "/ping" answers a short text, every
// other path is a file below the folder given.
//
//   bench_http_server <port> <folder>
#include "http-server/ResourceHandler.h"
#include "http-server/Server.h"
#include "http-server/StandardMiddlewares.h"
#include "http-server/StaticResourcesMiddleware.h"

#include <QCoreApplication>

#include <csignal>

namespace {
void quietly(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type >= QtWarningMsg)
        fprintf(stderr, "%s\n", qUtf8Printable(message));
}
} // namespace

int main(int argc, char** argv)
{
    // As the server runs: Qt's own event loop, not GLib's.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: bench_http_server <port> <folder>\n");
        return 2;
    }
    // The per-request log lines would measure the terminal, not the server.
    qInstallMessageHandler(quietly);
    signal(SIGTERM, [](int) { _exit(0); });

    Http::Server server;
    auto ping = std::make_unique<Http::ResourceHandler<QMap<QString, QString>>>(QStringLiteral("/ping"));
    ping->get([](const Http::Request&, const QMap<QString, QString>&) { return Http::text(QStringLiteral("pong")); });
    server.addRequestMiddleware(std::move(ping));
    server.addRequestMiddleware(std::make_unique<Http::StaticResourcesMiddleware>(QString::fromLocal8Bit(argv[2])));
    server.addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
    if (!server.start(QHostAddress::LocalHost, quint16(atoi(argv[1]))))
        return 1;
    return app.exec();
}
