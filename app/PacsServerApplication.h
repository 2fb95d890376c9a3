#pragma once

#include "app/SingleApplication.h"

#include <QMutex>
#include <QPointer>

class QThread;
class QTimer;

// The application object. The constructor opens the log with built-in
// defaults and arms the start-up timer; every later step runs inside the
// event loop: wait for the database parameters, the schema and every
// settings group, then restart the log with the stored settings, initialise
// the process-wide parts, start the services, the HL7 manager and the event
// manager. The destructor takes everything down again in a fixed order.
// It never ends the process by itself.
class PacsServerApplication : public SingleApplication
{
    Q_OBJECT
public:
    PacsServerApplication(int& argc, char** argv, const QString& key);
    ~PacsServerApplication() override;

    // (Re)starts the log with the given level name, directory, size in bytes
    // and file count; keeps the running log when the folder is unusable.
    static void initLoger(const QString& level, const QString& dir, qint64 maxFileSize, int maxFileCount);

    // The six row counts in base 36, as the start-up statistics line shows them.
    static QString statisticsLine(qint64 studies, qint64 series, qint64 objects, qint64 requestedProcedures,
                                  qint64 scheduledSteps, qint64 performedSteps);

signals:
    void stopAll();

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    // The "running" line and the statistics: logged once every listener the
    // settings enable has bound its port or is named in the log as failed.
    void announceRunning();

private:
    bool startApp();
    bool initialize();
    void stopApp();
    // True when a manager was started: the banner then waits for its
    // listeners.
    bool startHl7Manager();
    static void logStatistics();
    static void clearTemporaryFolder();

    int m_startTimerId = 0;
    bool m_initialized = false;
    QObject* m_hl7Manager = nullptr;
    QTimer* m_aeTitleCacheTimer = nullptr;
    QMutex m_appMutex; // held for the whole of startApp() and stopApp()
};
