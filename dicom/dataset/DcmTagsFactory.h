#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

#include <QVector>

// Fixed attribute lists of DICOMweb answers.
class DcmTagsFactory
{
public:
    // The attributes a QIDO-RS search returns for includefield=all, at every
    // level; a level writes the ones it does not know as empty elements.
    static QVector<DcmTag> getIncludefieldsTagsForStudy();
};
