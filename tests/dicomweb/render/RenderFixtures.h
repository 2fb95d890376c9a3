#pragma once

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <dcmtk/dcmdata/dcxfer.h>

#include <functional>

class DicomObject;
class DcmDataset;

namespace RenderFixtures {

// Registers the toolkit's codecs and ours once, as the server does at start.
void registerCodecs();

struct ImageSpec
{
    int rows = 64;
    int columns = 64;
    int bitsAllocated = 16;
    int bitsStored = 12;
    bool isSigned = false;
    int samples = 1;
    int frames = 1;
    QString modality = QStringLiteral("CT");
    QString sopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    QString sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.7001.77.1");
    // Optional attributes as text; empty means absent.
    QString windowCenter;
    QString windowWidth;
    QString rescaleIntercept;
    QString rescaleSlope;
    QString pixelSpacing;
    QString orientation;
    QString position;
    // The stored sample of (frame, row, column, sample).
    std::function<quint32(int, int, int, int)> sample = [](int, int r, int c, int) { return quint32(r + c); };
};

// Builds the data set of an image as described.
void fillImage(DcmDataset& dataset, const ImageSpec& wanted);

// Writes the image as a DICOM file in `syntax` (compressing when asked).
bool writeImage(const QString& path, const ImageSpec& wanted, E_TransferSyntax syntax = EXS_LittleEndianExplicit);

// A stored-instance record whose file lies in `storageRoot` at the path the
// archive scheme gives it; the file is written there in `syntax`.
QSharedPointer<DicomObject> storedImage(const QString& storageRoot, const ImageSpec& wanted,
                                        E_TransferSyntax syntax = EXS_LittleEndianExplicit);

// The same record without writing a file (for files the test writes itself).
QSharedPointer<DicomObject> instanceRecord(const QString& storageRoot, const QString& sopInstanceUid,
                                           const QString& modality);

} // namespace RenderFixtures
