#pragma once

#include <QDebug>
#include <QThread>

// One log line about an association: the pool thread, the server name, the
// connection number, then whatever the caller appends. These lines go through
// Qt's message functions, so they reach the log with the source "Main".
#define QV_ASSOC_LINE(level, serverName, connectionId)                                                      \
    QMessageLogger().level() << static_cast<void*>(QThread::currentThreadId()) << (serverName)             \
                             << " DicomConnection #" << (connectionId)
