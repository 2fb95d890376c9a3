#pragma once

#include <QSqlDatabase>

// Tells, without a round trip to the server, whether an idle connection can
// still be used. Qt's isOpen() stays true after the server has gone away; the
// client libraries know better once a statement has failed, and the socket of
// a session the server ended is readable (end of file) while idle.
namespace ConnectionHealth {

enum class State { Usable, Lost };

State stateOf(const QSqlDatabase& db);

} // namespace ConnectionHealth
