/*
 * Tells whether an open Qt SQL connection still reaches its server, through the driver's native
 * handle: for PostgreSQL and MySQL it checks the client library's status, then polls the socket
 * without waiting; other drivers count as usable.
 */
#include "core/ConnectionHealth.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <mysql.h>
#include <errmsg.h>

#include <poll.h>

namespace ConnectionHealth {

namespace {
// An idle connection has nothing to read. A readable or hung-up socket means
// the server closed the session (a restart, a killed session, a time-out).
State socketState(int fd)
{
    if (fd < 0)
        return State::Lost;
    pollfd p{fd, POLLIN, 0};
    // A zero time-out returns at once; a failed poll is not taken as a lost connection.
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0)
        return State::Usable;
    return ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? State::Lost : State::Usable;
}
} // namespace

State stateOf(const QSqlDatabase& db)
{
    if (!db.isValid() || !db.isOpen() || !db.driver())
        return State::Lost;
    const QVariant handle = db.driver()->handle();
    const char* type = handle.typeName();
    if (!handle.isValid() || !type)
        return State::Usable;
    if (qstrcmp(type, "PGconn*") == 0) {
        // The QVariant holds a pointer to the connection pointer, hence the double dereference.
        auto* conn = *static_cast<PGconn* const*>(handle.data());
        if (!conn || PQstatus(conn) != CONNECTION_OK)
            return State::Lost;
        return socketState(PQsocket(conn));
    }
    if (qstrcmp(type, "MYSQL*") == 0) {
        auto* mysql = *static_cast<MYSQL* const*>(handle.data());
        if (!mysql)
            return State::Lost;
        const unsigned int error = mysql_errno(mysql);
        if (error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST)
            return State::Lost;
        return socketState(static_cast<int>(mysql_get_socket(mysql)));
    }
    return State::Usable;
}

} // namespace ConnectionHealth
