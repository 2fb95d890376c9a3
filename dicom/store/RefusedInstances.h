#pragma once

#include <QString>

// The instances whose C-STORE a peer was refused because the archive holds
// their SOP Instance UID under another series or study. A storage commitment
// request of that peer for such a UID must not be confirmed by the other
// instance's row: the peer's own copy is not in the archive. A later store
// of the UID by that peer that succeeds takes the entry away again.
//
// Kept in the database (StoreRefusalsDAO), per calling AE title and UID, so
// that a restart or a second server process keeps them.
//
// Taking an entry away follows every stored instance, and there is almost
// never one to take: it runs on a thread of its own after the store has been
// answered, several stores' UIDs in one statement, so that the association
// reads the peer's next request without waiting for it. Whatever this process
// has still to take away is taken away before it records a refusal or reads
// one, so neither ever sees an entry that an earlier store of its own undid.
class RefusedInstances
{
public:
    static void refused(const QString& aeTitle, const QString& sopInstanceUid);
    static void stored(const QString& aeTitle, const QString& sopInstanceUid);
    // True also when the refusals cannot be read: an instance is then
    // reported failed rather than committed.
    static bool wasRefused(const QString& aeTitle, const QString& sopInstanceUid);
    // Takes away what stored() was told and ends the thread that does it; at
    // shut-down, once no store can run any more. A later stored() starts the
    // thread again.
    static void finish();
};
