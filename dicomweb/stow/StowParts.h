#pragma once

#include <QByteArray>
#include <QString>

class DcmFileFormat;

namespace Http {
struct Part;
}

namespace Stow {

// The temporary folder, made when missing (the default one private to the
// server); empty, after logging, when it cannot be used.
QString temporaryFolder();

// Reads a part's bytes as a DICOM file (with or without preamble and meta
// information); false when they hold no readable data set.
bool readPart(const QByteArray& data, DcmFileFormat& file);
// The same for a part received into a file; values too large to matter for
// the check stay in the file.
bool readPartFile(const QString& path, DcmFileFormat& file);

// Writes a part into a new file of the temporary folder, named by a fresh
// UUID and created exclusively; a part without meta information is written
// as a complete DICOM file. Empty on failure (logged).
QString writeIncomingFile(const QByteArray& data);
// The incoming file of a part: a part received into a file of the temporary
// folder that is a complete DICOM file is its own incoming file; any other
// part is written as writeIncomingFile() does. Empty on failure (logged).
QString incomingFileOf(const Http::Part& part);

} // namespace Stow
