#pragma once

#include "app/SingleApplication.h"

#include <QMutex>

// The application object. The constructor opens the log with built-in
// defaults and arms the start-up timer; every later step runs inside the
// event loop: wait for the database parameters and schema, then start.
// The destructor takes everything down again.
class PacsServerApplication : public SingleApplication
{
    Q_OBJECT
public:
    PacsServerApplication(int& argc, char** argv, const QString& key);
    ~PacsServerApplication() override;

    // (Re)starts the log with the given level name, directory, size and count.
    static void initLoger(const QString& level, const QString& dir, qint64 maxFileSize, int maxFileCount);

    // Built-in logging defaults, used until the stored settings are loaded.
    static QString defaultLogLevel() { return QStringLiteral("TRACE"); }
    static QString defaultLogDir();
    static qint64 defaultMaxFileSize() { return 104857600; }
    static int defaultMaxFileCount() { return 20; }

signals:
    void stopAll();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool startApp();
    bool initialize();
    void stopApp();

    int m_startTimerId = 0;
    bool m_initialized = false;
    QMutex m_appMutex; // held for the whole of startApp() and stopApp()
};
