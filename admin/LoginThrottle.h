#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>

// Slows password guessing, per client address and per login name.
//
// An address with MaxFailures failed logins within WindowSeconds is refused
// (429) for BlockSeconds without its password being checked. A name with
// NameAlarmFailures failures within the window, from any addresses, is
// under attack: its password is then checked at most once per
// NameCheckMs for the addresses that failed within the window, and an
// address that failed for it within BlockSeconds is refused without a
// check. An address without recent failures and no check in flight is
// checked at once, outside that slot, so strangers elsewhere cannot lock
// the administrator out.
//
// admit() counts a check before it is made and finish() settles it, both
// under m_mutex, so that simultaneous guesses cannot pass the limit between
// the count and the check. m_mutex guards m_addresses and m_names.
class LoginThrottle
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr int WindowSeconds = 60;
    static constexpr int BlockSeconds = 30;
    static constexpr int NameAlarmFailures = 10;
    static constexpr int NameCheckMs = 1000;
    // A refusal is logged at most this often per address.
    static constexpr int RefusalLogSeconds = 60;

    struct Decision
    {
        // The password may be checked; finish() must follow.
        bool check = false;
        // Seconds to wait, when refused.
        int retryAfter = 0;
        // When non-zero, the refusals of the address to log now: this
        // one and those not yet logged.
        int refusalsToLog = 0;
    };

    static LoginThrottle* getInstance();
    LoginThrottle();

    Decision admit(const QString& address, const QString& login);
    void finish(const QString& address, const QString& login, bool success);
    // Whether a check from the address failed within the window.
    bool recentlyFailed(const QString& address);
    // Counts a login request from the address for the request log, which
    // shows one line per address at most every RefusalLogSeconds: the
    // number of requests that line stands for (this one and those not yet
    // logged), or 0 when none is written now.
    int requestsToLog(const QString& address);

    // The same on a clock of the caller (milliseconds), for tests.
    Decision admit(const QString& address, const QString& login, qint64 now);
    void finish(const QString& address, const QString& login, bool success, qint64 now);
    bool recentlyFailed(const QString& address, qint64 now);
    int requestsToLog(const QString& address, qint64 now);

private:
    // Events of one kind from one address, written at most once per
    // RefusalLogSeconds with their number.
    struct Summary
    {
        int unlogged = 0;
        qint64 lastLog = -1;
        // Counts one more; the number to write now, or 0.
        int count(qint64 now);
        bool pending(qint64 now) const;
    };
    struct Address
    {
        // Times of the failures within the window.
        QVector<qint64> failures;
        qint64 lastFailure = -1;
        // Checks admitted and not yet finished.
        int checking = 0;
        qint64 blockedUntil = 0;
        Summary refusals;
        Summary requests;
        bool failedRecently(qint64 now) const;
    };
    struct Name
    {
        QVector<qint64> failures;
        // When the password was last checked, once under attack.
        qint64 lastCheck = -1;
        // Addresses that failed for this name, with the time of the last
        // failure.
        QHash<QString, qint64> failedFrom;
    };

    Decision refuse(Address& address, qint64 wait, qint64 now);
    void forgetStale(qint64 now);

    QMutex m_mutex;
    QElapsedTimer m_clock;
    QHash<QString, Address> m_addresses;
    QHash<QString, Name> m_names;
};
