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
// handshake, first MLLP frame) has not come yet, whatever its address, every
// connection whose requests were all refused (see requestArrived), and, where the
// listener counts them (countsServedStrangers), the served connections of
// unknown addresses; it is capped in total and per address. The known share
// holds the served connections of known addresses: it may use the whole cap,
// strangers never its reserve. A connection moves from the stranger pool to
// the known share when a request from a known address is served, so a flood
// from a known address stays in the stranger pool and cannot take the
// reserve.
//
// A new connection from a known address that finds no place is not refused:
// a stranger's connection that holds nothing in flight gives way (see
// strangerToDisplace). A connection from an unknown address is refused
// instead. The same holds when the process has no descriptor to spare for
// the newcomer (descriptorsShort): a known peer takes a stranger's place,
// a stranger is refused. Where idleGivesWay is set, a listener at its total
// cap closes its oldest idle served connection for a new one.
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
    // A connection whose first request sent bytes this recently is still
    // receiving it, and gives way only when no other connection of its
    // address may.
    static constexpr qint64 arrivingMs = 2000;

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
    // `descriptorsShort`: the process cannot spare a descriptor for it
    // unless another connection of this listener closes.
    Admission admit(const QString& address, bool known, bool requestComplete = false, bool descriptorsShort = false);
    // So much of the first request has arrived by now; a waiting connection
    // that has sent more gives way after those that have sent less.
    void received(Id id, quint64 bytes);
    // Bytes of the first request wait to be read (the listener has not come
    // to them yet): the request is arriving now, as if they were received.
    void requestWaiting(Id id);
    // A request was served: a known address moves to the known share, an
    // unknown one stays in the stranger pool or leaves the count.
    void served(Id id);
    // The first request has come and its answer is still to be decided
    // (HTTP, where a refused request does not make its client known): the
    // connection keeps a stranger's place, working, until served(); one
    // whose requests are all refused stays there.
    void requestArrived(Id id);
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
    static const char* const NoDescriptors;

private:
    enum class State { Waiting, ServedStranger, ServedKnown };
    struct Entry
    {
        QString address;
        bool known = false;
        State state = State::Waiting;
        bool idle = false;
        // Of the first request, and when the last of them came.
        quint64 received = 0;
        qint64 receivedAtMs = 0;
    };

    bool inStrangerPool(const Entry& entry) const { return entry.state != State::ServedKnown; }
    // Waiting, or served, idle and a stranger's.
    bool mayGiveWay(const Entry& entry) const;
    // Waiting, and its first request's bytes came a moment ago.
    bool arriving(const Entry& entry, qint64 now) const;
    // Which of two connections of one address gives way first: one not
    // arriving, then the one that has sent less; among equals the older,
    // which the caller meets first.
    bool goesFirst(const Entry& entry, const Entry& than, qint64 now) const;
    int counted() const { return m_strangers + m_known; }
    // A stranger-pool connection that holds nothing in flight (waiting, or
    // served and idle), from the address that holds the most of them when
    // that address holds more than `address` does, or from `address` itself
    // when only its own may give way; within that address the first by
    // goesFirst. 0 if none may.
    Id strangerToDisplace(const QString& address, bool ownOnly) const;
    Id oldestIdle() const;
    void joinStrangers(const QString& address);
    void leaveStrangers(const QString& address);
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
