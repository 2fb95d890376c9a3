#pragma once

#include <QByteArray>
#include <QString>

class DcmFileFormat;

namespace Stow {

// Reads a part's bytes as a DICOM file (with or without preamble and meta
// information); false when they hold no readable data set.
bool readPart(const QByteArray& data, DcmFileFormat& file);

// Writes a part into a new file of the temporary folder, named by a fresh
// UUID and created exclusively; a part without meta information is written
// as a complete DICOM file. Empty on failure (logged).
QString writeIncomingFile(const QByteArray& data);

} // namespace Stow
