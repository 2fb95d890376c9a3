#pragma once

#include <QString>

// Path pieces of stored files made from values a peer sends (Patient ID,
// UIDs, modality, dates). A non-empty piece passes DiskUtils::safePathComponent,
// so it stays one folder level and can never climb out of the storage root;
// valid IDs and UIDs come back unchanged. An empty piece stays empty, as it
// always has in the layout of stored files.
namespace ArchivePath {
QString component(const QString& text);

// The name of an instance's file in its study folder: modality "." SOP
// Instance UID, unchanged while both are clean (no "." in the modality,
// nothing that the component cleaner would replace). Any other pair gets the
// cleaned name followed by "~" and a digest of the values as sent: cleaning
// maps many values to one text ("1:1" and "1-1", modality "CT" with UID
// "1.2" and modality "CT.1" with UID "2"), and two instances must never
// share a file.
QString instanceFileName(const QString& modality, const QString& sopInstanceUid);
} // namespace ArchivePath
