#include "app/CommandLine.h"
#include "app/PacsServerApplication.h"
#include "app/ShutdownSignals.h"

#include "core/Log.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        return parseArgs(argc, argv) != 0 ? 1 : 0;

    // Without it the toolkit keeps Nagle's algorithm on and every C-STORE
    // waits for a delayed ACK.
    if (!qEnvironmentVariableIsSet("TCP_NODELAY"))
        qputenv("TCP_NODELAY", "1");

    installCrashHandler();
    {
        PacsServerApplication app(argc, argv, QStringLiteral("PACS_LOCAL_SERVER"));
        ShutdownSignals shutdownSignals;
        shutdownSignals.install();
        app.exec();
        Log::info(QStringLiteral("Closing application"));
    }
    Log::info(QStringLiteral("********************** Server stopped ***********************"));
    Log::info(QStringLiteral("*************************************************************"));
    Log::close();
    return 0;
}
