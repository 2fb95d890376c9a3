#pragma once

#include <QHash>
#include <QString>

#include <map>
#include <mutex>
#include <vector>

// Who may hold one of a listener's connections, so that the peers the
// configuration names (known addresses) are never locked out by strangers.
//
// Connections fall in two pools. The stranger pool holds every connection
// whose first request (association request, HTTP request head, TLS
// handshake, first MLLP frame) has not come yet, whatever its address, and,
// where the listener counts them (countsServedStrangers), the served
// connections of unknown addresses; it is capped in total and per address.
// The known share holds the served connections of known addresses: it may use
// the whole cap, strangers never its reserve. A connection moves from the
// stranger pool to the known share when its first request from a known
// address is complete, so a flood from a known address stays in the stranger
// pool and cannot take the reserve.
//
// A new connection from a known address that finds the stranger pool full is
// not refused: the oldest connection still waiting for its first request
// gives way, taken from the address that holds the most waiting ones (its own
// address when that is the one at its cap). A connection from an unknown
// address is refused instead. Where idleGivesWay is set, a listener at its
// total cap closes its oldest idle served connection for a new one.
//
// Every call is safe from any thread; m_mutex guards all state. Connection
// ids are never reused; a connection that gave way (displaced) is already
// forgotten, and releasing it again does nothing.
class ConnectionAdmission
{
public:
    struct Limits
    {
        // Every connection counted here at once; 0 or less: no cap but the
        // stranger pool's.
        int total = 0;
        // The stranger pool's caps, in all and from one address.
        int strangers = 128;
        int perAddress = 16;
        // Whether served connections of unknown addresses keep their place in
        // the stranger pool (an HTTP client) or leave it (a DICOM association,
        // which the AE title rules decide on).
        bool countsServedStrangers = false;
        // Whether an idle served connection gives way when the total cap is
        // reached (an MLLP link whose peer leaks connections).
        bool idleGivesWay = false;
    };

    using Id = quint64;

    // How long any listener waits for a new connection's first request.
    static constexpr int firstRequestSeconds = 10;

    struct Admission
    {
        // 0 when refused.
        Id id = 0;
        // Why it was refused; null when admitted.
        const char* refusal = nullptr;
        // Connections the caller must close to make room for this one.
        std::vector<Id> displaced;
    };

    ConnectionAdmission();
    explicit ConnectionAdmission(const Limits& limits);

    void setLimits(const Limits& limits);
    Limits limits() const;

    // `requestComplete`: the first request came with the connection, so it
    // takes no place in the stranger pool unless a served stranger would.
    Admission admit(const QString& address, bool known, bool requestComplete = false);
    // The first request is complete: a known address moves to the known
    // share, an unknown one stays in the stranger pool or leaves the count.
    void served(Id id);
    // A served connection waits for its next request (idle) or works.
    void setIdle(Id id, bool idle);
    void release(Id id);
    // Forgets every connection (the listener has stopped).
    void clear();

    struct Counts
    {
        int waiting = 0;
        int strangers = 0;
        int known = 0;
    };
    Counts counts() const;
    // Stranger pool places held by one address.
    int strangersFrom(const QString& address) const;

    static const char* const TooManyFromAddress;
    static const char* const TooManyStrangers;
    static const char* const TooManyConnections;

private:
    enum class State { Waiting, ServedStranger, ServedKnown };
    struct Entry
    {
        QString address;
        bool known = false;
        State state = State::Waiting;
        bool idle = false;
    };

    bool inStrangerPool(const Entry& entry) const { return entry.state != State::ServedKnown; }
    int counted() const { return m_strangers + m_known; }
    // The oldest waiting connection of the address that holds the most
    // waiting ones, when that address holds more than `address` does, or of
    // `address` itself when only its own may give way; 0 if none may.
    Id waitingToDisplace(const QString& address, bool ownOnly) const;
    Id oldestIdle() const;
    void forget(std::map<Id, Entry>::iterator it);

    mutable std::mutex m_mutex;
    Limits m_limits;
    // In order of admission, which is the order of age.
    std::map<Id, Entry> m_entries;
    QHash<QString, int> m_strangersByAddress;
    int m_strangers = 0;
    int m_known = 0;
    Id m_lastId = 0;
};
