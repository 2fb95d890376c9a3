#pragma once

#include <QString>

// Path pieces of stored files made from values a peer sends (Patient ID,
// UIDs, modality, dates). A non-empty piece passes DiskUtils::safePathComponent,
// so it stays one folder level and can never climb out of the storage root;
// valid IDs and UIDs come back unchanged. An empty piece stays empty, as it
// always has in the layout of stored files.
namespace ArchivePath {
QString component(const QString& text);
} // namespace ArchivePath
