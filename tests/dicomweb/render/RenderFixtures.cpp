/*
 * Builds synthetic DICOM images and archive records for the render tests. fillImage writes an
 * ImageSpec's attributes and generated pixels into a data set. writeImage saves that data set,
 * re-encoding it first for encapsulated transfer syntaxes. instanceRecord creates a study, series
 * and instance from fixed identifiers, with a storage device rooted at the given directory.
 * storedImage writes the file at that record's full path and returns null if writing fails.
 */
#include "RenderFixtures.h"

#include "app/DCMTKManager.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/KeysDicom.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <vector>

namespace RenderFixtures {

void registerCodecs()
{
    // call_once makes codec registration happen a single time, however many tests or threads call
    // this.
    static std::once_flag once;
    std::call_once(once, [] { DCMTKManager::registerCodecs(); });
}

void fillImage(DcmDataset& d, const ImageSpec& s)
{
    d.putAndInsertString(DCM_SOPClassUID, s.sopClass.toLatin1().constData());
    d.putAndInsertString(DCM_SOPInstanceUID, s.sopInstanceUid.toLatin1().constData());
    // Study, series and patient values are fixed and match instanceRecord's, so every generated
    // image belongs to the same study and series.
    d.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7001.77");
    d.putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7001.77.0");
    d.putAndInsertString(DCM_Modality, s.modality.toLatin1().constData());
    d.putAndInsertString(DCM_PatientID, "PID77");
    d.putAndInsertString(DCM_PatientName, "RENDER^TEST");
    d.putAndInsertString(DCM_InstanceNumber, "1");
    d.putAndInsertString(DCM_NumberOfSeriesRelatedInstances, "1");
    d.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(s.rows));
    d.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(s.columns));
    d.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(s.bitsAllocated));
    d.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(s.bitsStored));
    // The stored bits sit at the low end, so the high bit is bitsStored - 1, e.g. 11 for 12 bits.
    d.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(s.bitsStored - 1));
    d.putAndInsertUint16(DCM_PixelRepresentation, s.isSigned ? 1 : 0);
    d.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(s.samples));
    // Three samples are written as interleaved RGB (planar configuration 0); any other count is
    // written as MONOCHROME2.
    d.putAndInsertString(DCM_PhotometricInterpretation, s.samples == 3 ? "RGB" : "MONOCHROME2");
    if (s.samples == 3)
        d.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    // NumberOfFrames is written only for multi-frame images.
    if (s.frames > 1)
        d.putAndInsertString(DCM_NumberOfFrames, QByteArray::number(s.frames).constData());
    // Optional attributes are text and may hold several backslash-separated values; an empty
    // string leaves the attribute out.
    const std::pair<DcmTagKey, const QString*> optional[] = {
        {DCM_WindowCenter, &s.windowCenter},         {DCM_WindowWidth, &s.windowWidth},
        {DCM_RescaleIntercept, &s.rescaleIntercept}, {DCM_RescaleSlope, &s.rescaleSlope},
        {DCM_PixelSpacing, &s.pixelSpacing},         {DCM_ImageOrientationPatient, &s.orientation},
        {DCM_ImagePositionPatient, &s.position}};
    for (const auto& o : optional)
        if (!o.second->isEmpty())
            d.putAndInsertOFStringArray(o.first, o.second->toLatin1().constData());

    // Total samples, e.g. 64 x 64 x 1 sample x 1 frame = 4096.
    const size_t perFrame = size_t(s.rows) * s.columns * s.samples;
    const size_t count = perFrame * s.frames;
    if (s.bitsAllocated == 16) {
        // The fill order is frame, row, column, sample, matching the interleaved layout, and each
        // generated sample is cut to 16 bits.
        std::vector<Uint16> words(count);
        size_t k = 0;
        for (int f = 0; f < s.frames; ++f)
            for (int r = 0; r < s.rows; ++r)
                for (int c = 0; c < s.columns; ++c)
                    for (int p = 0; p < s.samples; ++p)
                        words[k++] = static_cast<Uint16>(s.sample(f, r, c, p));
        d.putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(count));
    } else {
        // 8-bit pixel data is padded to an even length, e.g. a 3 x 3 single-sample frame takes 10
        // bytes.
        std::vector<Uint8> bytes(count + (count & 1));
        size_t k = 0;
        for (int f = 0; f < s.frames; ++f)
            for (int r = 0; r < s.rows; ++r)
                for (int c = 0; c < s.columns; ++c)
                    for (int p = 0; p < s.samples; ++p)
                        bytes[k++] = static_cast<Uint8>(s.sample(f, r, c, p));
        d.putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
    }
}

bool writeImage(const QString& path, const ImageSpec& wanted, E_TransferSyntax syntax)
{
    registerCodecs();
    DcmFileFormat file;
    fillImage(*file.getDataset(), wanted);
    // Explicit little endian is written as is, while encapsulated syntaxes need the data set
    // converted to that representation first.
    if (syntax != EXS_LittleEndianExplicit && DcmXfer(syntax).isEncapsulated()) {
        DJ_RPLossless jpegLossless(6, 0);
        DJLSRepresentationParameter jls(0, OFTrue);
        const DcmRepresentationParameter* parameter = nullptr;
        // Only the two lossless syntaxes get explicit codec parameters; other encapsulated
        // syntaxes pass null.
        if (syntax == EXS_JPEGProcess14SV1)
            parameter = &jpegLossless;
        else if (syntax == EXS_JPEGLSLossless)
            parameter = &jls;
        // Conversion fails when no registered codec can produce the syntax, and the file is then
        // not written.
        if (file.getDataset()->chooseRepresentation(syntax, parameter).bad())
            return false;
    }
    // Creates the file's directory tree so the archive path can be saved into it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(path.toLocal8Bit().constData(), syntax).good();
}

QSharedPointer<DicomObject> instanceRecord(const QString& storageRoot, const QString& sopInstanceUid,
                                           const QString& modality)
{
    DicomValuesHolder values;
    values.setValue(PatientID, QStringLiteral("PID77"));
    values.setValue(StudyDate, QStringLiteral("20240131"));
    values.setValue(StudyInstanceUID, QStringLiteral("1.2.826.0.1.3680043.9.7001.77"));
    values.setValue(SeriesInstanceUID, QStringLiteral("1.2.826.0.1.3680043.9.7001.77.0"));
    values.setValue(Modality, modality);
    values.setValue(SOPInstanceUID, sopInstanceUid);
    Study* study = Study::createFromDicomTags(values);
    Series* series = Series::createFromDicomValues(values, study);
    QSharedPointer<DicomObject> object(DicomObject::createFromDicomValues(values, series));
    // Storage device 1 is rooted at storageRoot, so the record's full path falls under the test's
    // directory.
    object->setStorageDevice(new DicomStorageDevice(1, storageRoot));
    return object;
}

QSharedPointer<DicomObject> storedImage(const QString& storageRoot, const ImageSpec& wanted, E_TransferSyntax syntax)
{
    QSharedPointer<DicomObject> object = instanceRecord(storageRoot, wanted.sopInstanceUid, wanted.modality);
    // Writes the file to the path the record itself reports.
    if (!writeImage(object->getFullPath(), wanted, syntax))
        return QSharedPointer<DicomObject>();
    return object;
}

} // namespace RenderFixtures
