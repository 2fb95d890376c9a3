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
class RefusedInstances
{
public:
    static void refused(const QString& aeTitle, const QString& sopInstanceUid);
    static void stored(const QString& aeTitle, const QString& sopInstanceUid);
    // True also when the refusals cannot be read: an instance is then
    // reported failed rather than committed.
    static bool wasRefused(const QString& aeTitle, const QString& sopInstanceUid);
};
