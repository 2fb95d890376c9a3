#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into QCoreApplication::exit(0). The signal
// handler only writes one byte into a pipe; the event loop reads it through a
// QSocketNotifier and ends itself, so nothing unsafe runs in signal context.
class ShutdownSignals : public QObject
{
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

    // Installs the handlers; call once, before the event loop runs.
    bool install();

private:
    void onSignal();

    QSocketNotifier* m_notifier = nullptr;
};

void installCrashHandler();
