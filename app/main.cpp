#include "app/CommandLine.h"
#include "app/PacsServerApplication.h"
#include "app/ShutdownSignals.h"

#include "core/DurableFiles.h"
#include "core/FileDescriptors.h"
#include "core/Log.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        return parseArgs(argc, argv) != 0 ? 1 : 0;

    // Without it the toolkit keeps Nagle's algorithm on and every C-STORE
    // waits for a delayed ACK.
    if (!qEnvironmentVariableIsSet("TCP_NODELAY"))
        qputenv("TCP_NODELAY", "1");

    // Qt's own event loop instead of GLib's: GLib signals its wake-up
    // descriptor each time a socket's notifier is switched off and on,
    // which the socket does on every read, and its next poll returns for
    // that alone: four more system calls for every HTTP request.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");

    // Every connection costs a descriptor; a service's usual soft limit of
    // 1,024 is reached by a few hundred idle peers, while the hard limit is
    // what the administrator granted.
    const FileDescriptors::LimitChange files = FileDescriptors::raiseToHardLimit();

    installCrashHandler();
    {
        PacsServerApplication app(argc, argv, QStringLiteral("PACS_LOCAL_SERVER"));
        if (files.failure.isEmpty())
            Log::info(QStringLiteral("Open file limit: %1 (was %2)").arg(files.after).arg(files.before));
        else
            Log::warning(QStringLiteral("Open file limit stays at %1: %2").arg(files.before).arg(files.failure));
        if (!DurableFiles::flushing())
            Log::warning(QStringLiteral("Stored files are not flushed to the disk (QUARVINE_FILE_FLUSH=off): what "
                                        "is acknowledged may be lost on a power loss. Only for throw-away servers."));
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
