#pragma once

#include <QByteArray>
#include <QVector>

class DcmDataset;

// DICOM JSON of a list of data sets: one array, one object per data set.
class MetadataWriter
{
public:
    // A data set the toolkit cannot write ends the array there (logged);
    // `out` is a complete array of those written before it.
    static void getMetadataInJSon(const QVector<DcmDataset*>& datasets, QByteArray& out);
};
