#pragma once

#include <QString>

// Rows of STORE_REFUSALS: per calling AE title, the SOP Instance UIDs whose
// C-STORE was refused because the archive holds the UID under another series
// or study. Kept in the database so that a restart or a second server process
// still reports such an instance failed to that peer's commitment request.
class StoreRefusalsDAO
{
public:
    static bool record(const QString& callingAe, const QString& sopInstanceUid);
    // The peer's store of the UID succeeded: the refusal no longer holds.
    static bool forget(const QString& callingAe, const QString& sopInstanceUid);
    // False also when the table cannot be read (logged).
    static bool isRefused(const QString& callingAe, const QString& sopInstanceUid, bool& refused);
};
