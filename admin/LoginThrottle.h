#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>

// Slows password guessing per client address: after MaxFailures failed
// logins within WindowSeconds, the address is refused (429) for
// BlockSeconds without its password being checked at all.
//
// m_mutex guards m_addresses.
class LoginThrottle
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr int WindowSeconds = 60;
    static constexpr int BlockSeconds = 30;

    static LoginThrottle* getInstance();

    // Seconds the address must still wait; 0 when it may try.
    int secondsBlocked(const QString& clientAddress);
    void recordFailure(const QString& clientAddress);
    void recordSuccess(const QString& clientAddress);

private:
    struct Attempts
    {
        // Milliseconds on m_clock of the failures within the window.
        QVector<qint64> failures;
        qint64 blockedUntil = 0;
    };

    LoginThrottle();
    void forgetStale(qint64 now);

    QMutex m_mutex;
    QElapsedTimer m_clock;
    QHash<QString, Attempts> m_addresses;
};
