#pragma once

#include "dicom/store/StoreDicomFileContextData.h"
#include "http-server/Part.h"

#include <QString>

// One part of a STOW-RS request on its way into the archive. The instance
// record is the one the part's data set describes until the store has
// filed it; then it is the archived record and `filePath` its archived file.
// `fileSize` is the size of the part's data from the start: in the part's
// `data`, or in the file the part was received into (`part.filePath`).
struct StoreWadoMessage : StoreDicomFileContextData
{
    Http::Part part;
    // "application/dicom" or "application/octet-stream".
    QString contentType;
    // One of the offered transfer syntaxes; Explicit VR Little Endian when
    // the part named none or another.
    QString transferSyntax;
    QString charset;
};
