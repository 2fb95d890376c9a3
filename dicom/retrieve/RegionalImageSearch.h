#pragma once

#include "core/AETitle.h"

#include <QString>
#include <QVector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

class DicomObject;

// The instances of a study or series that the upstream archive holds, asked
// by one C-FIND at IMAGE level (Study Root). Each record carries the SOP
// Instance UID and the SOP Class UID; the caller owns them, also when the
// exchange failed part way.
namespace RegionalImageSearch {
OFCondition find(const AETitle& regionalPacs, const QString& studyUid, const QString& seriesUid,
                 QVector<DicomObject*>& found);
}
