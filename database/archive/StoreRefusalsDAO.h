#pragma once

#include <QString>

#include <utility>
#include <vector>

// Rows of STORE_REFUSALS: per calling AE title, the SOP Instance UIDs whose
// C-STORE was refused because the archive holds the UID under another series
// or study. Kept in the database so that a restart or a second server process
// still reports such an instance failed to that peer's commitment request.
class StoreRefusalsDAO
{
public:
    static bool record(const QString& callingAe, const QString& sopInstanceUid);
    // The peers' stores of these UIDs (calling AE title, SOP Instance UID)
    // succeeded: their refusals no longer hold.
    static bool forget(const std::vector<std::pair<QString, QString>>& stored);
    // False also when the table cannot be read (logged).
    static bool isRefused(const QString& callingAe, const QString& sopInstanceUid, bool& refused);
};
