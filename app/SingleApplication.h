#pragma once

#include <QCoreApplication>

class LocalServer;

// A QCoreApplication that probes for another running instance under a system
// semaphore and a local socket name. The probe never stops the start-up; it
// only decides whether this process listens under the name.
class SingleApplication : public QCoreApplication
{
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv, const QString& key);
    ~SingleApplication() override;

    bool isShouldContinue() const { return m_firstInstance; }

private:
    bool m_firstInstance = false;
    LocalServer* m_listener = nullptr;
};
