#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QString>

// The one coded entry a worklist record keeps of a DICOM code sequence.
struct CodeSequence
{
    QString codeValue;
    QString codingSchemeVersion;
    QString codingSchemeDesignator;
    QString codeMeaning;
    // How many of the four attributes the items held (counted once each).
    int valueCount = 0;
};

// Reads the code of a sequence; with several items the last item's values
// win. An absent sequence gives empty texts. Values are decoded with the
// character set of `dataSet`.
CodeSequence parseCodeSequence(DcmDataset& dataSet, const DcmTagKey& sequence);

// The text converter named by the data set's Specific Character Set.
QString characterSetConverter(DcmItem& dataSet);
