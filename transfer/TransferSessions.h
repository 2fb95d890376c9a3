#pragma once

// The transfer sessions of every kind (archiver, receiver, sender).
namespace TransferSessions {

// Ends every session and its registry; part of the ordered stop, after the
// HTTP service has stopped taking requests and before the pools, codecs,
// settings and database connections go.
void closeAll();

} // namespace TransferSessions
