#pragma once

#include "dicom/store/ArchiveLookup.h"

#include <QString>

#include <future>
#include <memory>

// The archive look-up of one instance, started on a helper thread while the
// rest of its data set is still arriving. A data set brings its UIDs long
// before its pixel data, so the round trip to the database can overlap the
// reception instead of following it; an association then waits for the
// database once per instance instead of twice.
//
// The look-up counts only for the UIDs that the complete data set holds:
// whoever takes it names them, and a look-up made for other values (or one
// that could not reach the database) is dropped for a fresh one. It starts
// only while no other run is filing the same SOP Instance UID, and holds that
// claim from then on, so the order of claim and look-up is the store
// pipeline's own.
//
// Used by the association's thread only; the helper thread writes the result,
// which the future hands over. The destructor waits for a running look-up.
class AdvanceLookup
{
public:
    AdvanceLookup() = default;
    ~AdvanceLookup();
    AdvanceLookup(const AdvanceLookup&) = delete;
    AdvanceLookup& operator=(const AdvanceLookup&) = delete;

    // Starts the look-up when the part of the file at `path` received so far
    // holds the study, series and instance UIDs and no other run holds the
    // instance. Tries a few times at most; false when nothing was started.
    bool tryStart(const QString& path);
    bool started() const { return m_done.valid(); }

    // The look-up's result when it was made for exactly these UIDs and reached
    // the database, with the claim on the instance moved to `claim`. False
    // otherwise: the claim is let go and the caller looks up by itself.
    bool take(const QString& studyUid, const QString& seriesUid, const QString& sopInstanceUid, ArchiveLookup& found,
              std::shared_ptr<void>& claim);

private:
    QString m_studyUid;
    QString m_seriesUid;
    QString m_sopInstanceUid;
    std::shared_ptr<void> m_claim;
    ArchiveLookup m_found;
    std::future<bool> m_done;
    int m_attempts = 0;
};
