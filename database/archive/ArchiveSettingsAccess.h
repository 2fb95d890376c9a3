#pragma once

// The settings that the archive records read, in one place.
namespace ArchiveSettingsAccess {
// "dicom/cut_accession_and_studyid_to_standard"
bool cutAccessionAndStudyIdToStandard();
} // namespace ArchiveSettingsAccess
