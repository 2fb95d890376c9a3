/*
 * Prepares a stored DICOM instance for rendering. It reads the file through a Qt device stream,
 * fills the instance's DcmImageInfo from the dataset, picks a default window when none is stored,
 * and decodes frames into shared Frame buffers. load drives a call in a fixed order: it reads the
 * file when no parsed one is given, fills the image description once (guarded by the object's
 * loaded flag), and records the transfer syntax. Only then, if pixels are wanted and the syntax is
 * in the accepted list, does it hand over to decodeFrames. decodeFrames puts the first decoded
 * frame in the object's pixel buffer and may replace the window with one taken from that frame's
 * stored range, so image info must be loaded before pixels.
 */
#include "dicomweb/render/DicomRenderUtils.h"

#include "core/Log.h"
#include "core/RamUtils.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/Series.h"
#include "dicom/io/DcmQIODeviceInputStream.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Transfer syntax UIDs whose pixel data this code passes to the decoder; isSupportedImageTS
// matches whole strings exactly, so a UID with padding or spaces around it is not found.
const QStringList& supportedImageSyntaxes()
{
    static const QStringList list = {
        "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.5",
        "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.52",
        "1.2.840.10008.1.2.4.53", "1.2.840.10008.1.2.4.54", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.56",
        "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.58", "1.2.840.10008.1.2.4.59", "1.2.840.10008.1.2.4.60",
        "1.2.840.10008.1.2.4.61", "1.2.840.10008.1.2.4.62", "1.2.840.10008.1.2.4.63", "1.2.840.10008.1.2.4.64",
        "1.2.840.10008.1.2.4.65", "1.2.840.10008.1.2.4.66", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.91",
        "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"};
    return list;
}

// Formats a DCMTK condition as its numeric code followed by its text, for the log lines in this
// file.
QString statusText(const OFCondition& condition)
{
    return QString::number(condition.code()) + QStringLiteral(". Error: ") + QString::fromLatin1(condition.text());
}

// Opens a log stream at the given level under the server-core rank, with no source file or line
// attached.
Log::LogStream logAt(Log::LogLevel level)
{
    return Log::logMessage(level, nullptr, 0, -1, LogRanks::serverCore, Log::m_forceConsoleOutput);
}

// Modalities whose spacing goes through the X-ray branch of loadObjectImageInfo; the modality is
// trimmed before it is matched here.
bool isXRayModality(const QString& modality)
{
    static const QStringList list = {"CR", "DX", "XA", "XRF", "MG"};
    return list.contains(modality);
}

// The float of the leading decimal integer of a text: "40.5" gives 40,
// "-7abc" gives -7, an empty text 0.
float leadingInteger(const OFString& text)
{
    // Only the text before the first backslash counts, since strtol stops there: "40\60" gives 40.
    return static_cast<float>(std::strtol(text.c_str(), nullptr, 10));
}

// Reads the first Window Center and Window Width values of the item itself, without searching
// sub-items. Both outputs are written only after both reads succeed, so a caller never gets a
// centre without its width.
bool loadWL(DcmItem* item, float& center, float& width)
{
    OFString centerText, widthText;
    if (item->findAndGetOFString(DCM_WindowCenter, centerText, 0, OFFalse).bad())
        return false;
    if (item->findAndGetOFString(DCM_WindowWidth, widthText, 0, OFFalse).bad())
        return false;
    center = leadingInteger(centerText);
    width = leadingInteger(widthText);
    return true;
}

QStringList backslashValues(const OFString& text)
{
    return QString::fromLatin1(text.c_str()).split(QLatin1Char('\\'));
}

// Bytes in one uncompressed frame: columns × rows × bytes per pixel, where bytes per pixel is
// samples × bits allocated / 8 in integer arithmetic. A 512×512 image with one 16-bit sample gives
// 512·512·2 = 524288.
quint32 bytesPerFrame(const DcmImageInfo& info)
{
    return static_cast<quint32>(info.getColumns()) * info.getRows() *
           ((static_cast<quint32>(info.getSamplesPerPixel()) * info.getBitsAllocated()) / 8);
}

} // namespace

bool DicomRenderUtils::isSupportedImageTS(const QString& transferSyntaxUid)
{
    return supportedImageSyntaxes().contains(transferSyntaxUid);
}

// Reads the meta header and dataset of the file at `path` into `fileFormat`, letting DCMTK detect
// the transfer syntax. An unopenable or unparsable file is logged and reported as false.
bool DicomRenderUtils::readDcmFileFormat(const QString& path, DcmFileFormat& fileFormat)
{
    QSharedPointer<QIODevice> file(new QFile(path));
    if (!file->open(QIODevice::ReadOnly)) {
        logAt(Log::ERROR) << "readDcmFileFormat: Error loading file";
        return false;
    }
    DcmQIODeviceInputStream stream(file);
    // transferInit and transferEnd bracket the DCMTK read and set up and end its transfer state;
    // the 4096 passed to read is the length above which DCMTK does not read an element value at
    // once.
    fileFormat.transferInit();
    const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
    fileFormat.transferEnd();
    if (condition.bad()) {
        logAt(Log::ERROR) << "readDcmFileFormat: Error reading file: " << condition.text();
        return false;
    }
    return true;
}

// Requires the bytes of one uncompressed frame plus a fixed reserve of 2^30 bytes to be available.
// A 512×512 16-bit frame needs 524288 + 1073741824 bytes. The sum is taken in 64 bits.
bool DicomRenderUtils::isEnoughMemoryForRender(const DcmImageInfo& info)
{
    const quint64 needed = static_cast<quint64>(bytesPerFrame(info)) + 1073741824ULL;
    return RamUtils::getAvailableMemory() >= needed;
}

// Copies per-frame attributes from the first item of the Per-Frame Functional Groups Sequence into
// a DcmImageFrameInfo and stores it as the info's first frame. Without the sequence, or with it
// empty, the first frame is left as it was. Tags are looked up only in that item itself, not in
// sequences nested inside it.
void DicomRenderUtils::loadFramesInfo(DcmImageInfo& info, DcmDataset* dataset)
{
    DcmSequenceOfItems* sequence = nullptr;
    if (dataset->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, sequence, OFFalse).bad() || !sequence ||
        sequence->card() == 0)
        return;
    DcmItem* item = sequence->getItem(0);
    if (!item)
        return;
    DcmImageFrameInfo frame;
    Float32 thickness = 0;
    if (item->findAndGetFloat32(DCM_SliceThickness, thickness, 0, OFFalse).good())
        frame.setSliceThickness(thickness);

    // Spacing starts from whatever `info` holds at call time. loadObjectImageInfo calls this
    // before it sets the instance spacing, so there it is the info's prior value.
    double spacingFirst = info.getPixelSpacing()[0];
    double spacingSecond = info.getPixelSpacing()[1];
    OFString text;
    if (item->findAndGetOFStringArray(DCM_PixelSpacing, text, OFFalse).good() && !text.empty()) {
        const QStringList values = backslashValues(text);
        // One value serves both directions: "0.5" gives 0.5 and 0.5.
        if (values.size() == 1) {
            spacingFirst = spacingSecond = values[0].toDouble();
        } else {
            // Reversed against the instance-level order, as the enhanced
            // objects of the archive have always been shown.
            spacingFirst = values[1].toDouble();
            spacingSecond = values[0].toDouble();
        }
    }
    frame.setPixelSpacing(spacingFirst, spacingSecond);

    // Position and orientation are copied only when at least 3 or 6 numbers are present. Extra
    // values are ignored, and shorter lists leave the frame's defaults.
    if (item->findAndGetOFStringArray(DCM_ImagePositionPatient, text, OFFalse).good()) {
        const QStringList values = backslashValues(text);
        if (values.size() > 2)
            for (int i = 0; i < 3; ++i)
                frame.position()[i] = values[i].toDouble();
    }
    if (item->findAndGetOFStringArray(DCM_ImageOrientationPatient, text, OFFalse).good()) {
        const QStringList values = backslashValues(text);
        if (values.size() > 5)
            for (int i = 0; i < 6; ++i)
                frame.orientation()[i] = values[i].toDouble();
    }
    // Missing rescale attributes fall back to slope 1 and intercept 0, so the frame maps stored
    // values unchanged.
    Float32 slope = 1, intercept = 0;
    if (item->findAndGetFloat32(DCM_RescaleSlope, slope, 0, OFFalse).bad())
        slope = 1;
    if (item->findAndGetFloat32(DCM_RescaleIntercept, intercept, 0, OFFalse).bad())
        intercept = 0;
    frame.setRescale(slope, intercept);
    float center = 0, width = 0;
    // The frame gets a window only when both centre and width are present. Otherwise its width
    // stays at its default, which computeRecommendedWL and loadObjectImageInfo test with "> 0".
    if (loadWL(item, center, width)) {
        frame.setWindowCenter(center);
        frame.setWindowWidth(width);
    }
    info.setFirstFrame(frame);
}

// Picks the window used when the instance stores none. First choice is the first frame's window,
// converted from that frame's rescale into the instance's: the centre goes back to a stored value
// with the frame's slope and intercept, then forward with the instance's, and the half-width
// scales by s/sf. Otherwise the range comes from the smallest and largest pixel values in `info`,
// or from the range that bits stored allow.
void DicomRenderUtils::computeRecommendedWL(const DcmImageInfo& info, float& center, float& width)
{
    // The accessors read a practically-zero slope as 1, so the instance's
    // own rescale always stands.
    const float s = info.getRescaleSlope();
    const float i = info.getRescaleIntercept();
    const DcmImageFrameInfo& first = info.getFirstFrame();
    float low = 0, high = 0;
    bool haveRange = false;
    if (info.getNumberOfFrames() > 0) {
        const float w = first.getWindowWidth();
        if (w > 0) {
            const float sf = first.getRescaleSlope();
            const float bf = first.getRescaleIntercept();
            const float c = (first.getWindowCenter() - bf) / sf * s + i;
            const float h = w * s / sf * 0.5f;
            low = c - h;
            high = c + h;
            // The first-frame range counts only if its end nearer zero lies within 100000 widths
            // of zero. Frame centre 40, width 400, frame rescale 1/−1024 and instance rescale 1/0
            // give centre 1064 and range 864..1264; 864 < 100000·400, so that range stands.
            haveRange = std::min(std::fabs(low), std::fabs(high)) < 100000.0f * std::fabs(low - high);
        }
    }
    if (!haveRange) {
        qint64 lowest = info.getSmallestPixelValue();
        qint64 highest = info.getLargestPixelValue();
        // Zero for both ends means no range was measured, so the range the bits allow is used: 12
        // bits give 0..4095 unsigned or −2048..2047 signed. A bit count of 0, or of 63 or more,
        // leaves 0..0.
        if (lowest == 0 && highest == 0) {
            const int bits = info.getBitsStored() > 0 ? info.getBitsStored() : info.getBitsAllocated();
            if (bits > 0 && bits < 63) {
                if (info.getPixelRepresentation() != 0) {
                    lowest = -(qint64(1) << (bits - 1));
                    highest = (qint64(1) << (bits - 1)) - 1;
                } else {
                    highest = (qint64(1) << bits) - 1;
                }
            }
        }
        low = static_cast<float>(lowest);
        high = static_cast<float>(highest);
        // The instance rescale is applied unless the slope is practically zero, which puts the
        // range in the same modality values as the first-frame branch.
        if (std::fabs(s) > 1e-5f) {
            low = low * s + i;
            high = high * s + i;
        }
        if (low > high) // a negative slope turns the range round
            std::swap(low, high);
    }
    // The width counts both ends as whole values: 0..4095 gives centre 2047.5 and width 4096.
    center = (low + high) * 0.5f;
    width = high - low + 1;
}

// Fills the object's DcmImageInfo from `dataset` once; a call on a loaded object returns true at
// once. Frame count and first-frame info are read first because the X-ray spacing, the slice
// thickness and the recommended window depend on them. False is returned when modality, rows,
// columns, bits allocated or samples per pixel cannot be read, or when spacing or thickness is
// present but unreadable. Fields set before the failure stay set.
bool DicomRenderUtils::loadObjectImageInfo(DicomObject* object, DcmDataset* dataset)
{
    if (object->isImageInfoLoaded())
        return true;
    DcmImageInfo& info = object->imageInfo();
    OFString modalityText;
    OFCondition status = dataset->findAndGetOFString(DCM_Modality, modalityText, 0, OFFalse);
    if (status.bad()) {
        logAt(Log::ERROR) << "loadObjectImageInfo: Cannot read modality. Status = " << statusText(status);
        return false;
    }
    const QString modality = QString::fromLatin1(modalityText.c_str()).trimmed();

    Sint32 frames = 0;
    // A missing Number of Frames is stored as 0. computeRecommendedWL then ignores the first
    // frame's window, and decodeFrames decodes a single frame.
    info.setNumberOfFrames(dataset->findAndGetSint32(DCM_NumberOfFrames, frames, 0, OFFalse).good() ? frames : 0);
    loadFramesInfo(info, dataset);

    OFString spacingText;
    bool haveSpacingText = false;
    status = dataset->findAndGetOFStringArray(DCM_PixelSpacing, spacingText, OFFalse);
    if (status.good())
        haveSpacingText = true;
    else if (status != EC_TagNotFound) {
        logAt(Log::WARN) << "loadObjectImageInfo: Cannot read pixel spacing. Status = " << statusText(status);
        return false;
    }
    // For X-ray modalities the instance spacing never comes from Pixel Spacing: a multi-frame
    // object copies the first frame's spacing and a single-frame one gets 0, 0. An Imager Pixel
    // Spacing that is present but unreadable fails the load.
    if (isXRayModality(modality)) {
        OFString imagerSpacing;
        status = dataset->findAndGetOFStringArray(DCM_ImagerPixelSpacing, imagerSpacing, OFFalse);
        if (status.bad() && status != EC_TagNotFound) {
            logAt(Log::WARN) << "loadObjectImageInfo: Cannot read imager pixel spacing. Status = "
                             << statusText(status);
            return false;
        }
        if (info.getNumberOfFrames() > 1)
            info.setPixelSpacing(info.getFirstFrame().getPixelSpacing()[0], info.getFirstFrame().getPixelSpacing()[1]);
        else
            info.setPixelSpacing(0, 0);
    } else {
        // Other modalities use Pixel Spacing only when it has exactly two values. A missing,
        // single or longer list leaves 0, 0.
        info.setPixelSpacing(0, 0);
        if (haveSpacingText) {
            const QStringList values = backslashValues(spacingText);
            if (values.size() == 2)
                info.setPixelSpacing(values[0].toDouble(), values[1].toDouble());
        }
    }

    OFString thicknessText;
    status = dataset->findAndGetOFString(DCM_SliceThickness, thicknessText, 0, OFFalse);
    if (status.good()) {
        info.setSliceThickness(QString::fromLatin1(thicknessText.c_str()).toFloat());
    } else if (status == EC_TagNotFound) {
        const float firstThickness = info.getFirstFrame().getSliceThickness();
        info.setSliceThickness(info.getNumberOfFrames() > 1 && firstThickness > 0 ? firstThickness : 1.0f);
    } else {
        logAt(Log::WARN) << "loadObjectImageInfo: Cannot read slice thickness. Status = " << statusText(status);
        return false;
    }

    Float64 location = 0;
    status = dataset->findAndGetFloat64(DCM_SliceLocation, location, 0, OFFalse);
    // Slice Location is optional; the flag records whether the stored location means anything.
    if (status.good()) {
        info.setSliceLocation(static_cast<float>(location));
        info.setHasSliceLocation(true);
    } else {
        logAt(Log::DEBUG) << "loadObjectImageInfo: Cannot read slice location. Status = " << statusText(status);
        info.setHasSliceLocation(false);
    }

    OFString positionText;
    status = dataset->findAndGetOFStringArray(DCM_ImagePositionPatient, positionText, OFFalse);
    if (status.good()) {
        const QStringList values = backslashValues(positionText);
        for (int k = 0; k < 3; ++k)
            info.position()[k] = k < values.size() ? values[k].toDouble() : 0.0;
        OFString orientationText;
        status = dataset->findAndGetOFStringArray(DCM_ImageOrientationPatient, orientationText, OFFalse);
        if (status.good()) {
            const QStringList o = backslashValues(orientationText);
            for (int k = 0; k < 6; ++k)
                info.orientation()[k] = k < o.size() ? o[k].toDouble() : 0.0;
            info.setHasPositionAndOrientation(true);
            const double* r = info.getOrientation();
            const double* c = r + 3;
            const double* p = info.getPosition();
            // The normal is the cross product of the row and column direction cosines, and the
            // distance is the position projected onto it. Rows (1,0,0) and columns (0,1,0) give
            // normal (0,0,1), so the distance equals the position's z.
            const double n[3] = {r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2], r[0] * c[1] - r[1] * c[0]};
            info.setDistance(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]);
        } else {
            logAt(Log::DEBUG) << "loadObjectImageInfo: Cannot read Image Orientation (Patient). Status = "
                              << statusText(status);
            info.setHasPositionAndOrientation(false);
        }
    } else {
        logAt(Log::DEBUG) << "loadObjectImageInfo: Cannot read Image Position (Patient). Status = "
                          << statusText(status);
        info.setHasPositionAndOrientation(false);
    }

    // Each required attribute pairs its tag with its log message and the setter it feeds. The loop
    // reads them in table order and stops at the first one that fails.
    struct Required
    {
        DcmTagKey tag;
        const char* message;
        void (DcmImageInfo::*set)(quint16);
    };
    static const Required required[] = {
        {DCM_Rows, "loadObjectImageInfo: Cannot read row count. Status = ", &DcmImageInfo::setRows},
        {DCM_Columns, "loadObjectImageInfo: Cannot read column count. Status = ", &DcmImageInfo::setColumns},
        {DCM_BitsAllocated, "loadObjectImageInfo: Cannot read bits allocated. Status = ",
         &DcmImageInfo::setBitsAllocated},
        {DCM_SamplesPerPixel, "loadObjectImageInfo: Cannot read samples per pixel. Status = ",
         &DcmImageInfo::setSamplesPerPixel},
    };
    for (const Required& r : required) {
        Uint16 value = 0;
        status = dataset->findAndGetUint16(r.tag, value, 0, OFFalse);
        if (status.bad()) {
            logAt(Log::WARN) << r.message << statusText(status);
            return false;
        }
        (info.*r.set)(value);
    }
    // Bits stored, signedness and the stored value range make the window
    // of an image without one span its real values.
    Uint16 bitsStored = 0, representation = 0;
    // Bits Stored defaults to Bits Allocated, and Pixel Representation defaults to 0 (unsigned)
    // when absent.
    info.setBitsStored(dataset->findAndGetUint16(DCM_BitsStored, bitsStored, 0, OFFalse).good() ? bitsStored
                                                                                                  : info.getBitsAllocated());
    info.setPixelRepresentation(
        dataset->findAndGetUint16(DCM_PixelRepresentation, representation, 0, OFFalse).good() ? representation : 0);

    // Instance rescale falls back to slope 1 and intercept 0 when either attribute is absent.
    Float64 intercept = 0, slope = 1;
    if (dataset->findAndGetFloat64(DCM_RescaleIntercept, intercept, 0, OFFalse).bad())
        intercept = 0;
    if (dataset->findAndGetFloat64(DCM_RescaleSlope, slope, 0, OFFalse).bad())
        slope = 1;
    info.setRescale(static_cast<float>(slope), static_cast<float>(intercept));

    Float64 timeValue = 0;
    if (dataset->findAndGetFloat64(DCM_RepetitionTime, timeValue, 0, OFFalse).good())
        info.setRepetitionTime(timeValue);
    if (dataset->findAndGetFloat64(DCM_EchoTime, timeValue, 0, OFFalse).good())
        info.setEchoTime(timeValue);

    // The series size comes from the dataset when present, otherwise from the archive's image
    // count for the object's series. If that lookup fails, or the object has no series, the value
    // is left unset.
    Sint32 seriesInstances = 0;
    if (dataset->findAndGetSint32(DCM_NumberOfSeriesRelatedInstances, seriesInstances, 0, OFFalse).good()) {
        info.setNumberOfInstancesInSeries(seriesInstances);
    } else if (object->getSeries()) {
        int count = 0;
        if (DicomObjectsDAO::getNumberOfImages(object->getSeries()->getDatabaseId(), count))
            info.setNumberOfInstancesInSeries(count);
    }

    // A stored window is used when present. Otherwise the stored flag is still set when the first
    // frame carries a positive width, and a recommended window is computed now. For an image with
    // neither, decodeFrames later replaces that window with one from the decoded pixel range.
    float center = 0, width = 0;
    if (loadWL(dataset, center, width)) {
        info.setHasStoredWindow(true);
    } else {
        info.setHasStoredWindow(info.getNumberOfFrames() > 0 && info.getFirstFrame().getWindowWidth() > 0);
        computeRecommendedWL(info, center, width);
    }
    info.setWindowCenter(center);
    info.setWindowWidth(width);
    // The loaded flag is set only after every step has succeeded, so a failed load is attempted in
    // full next time.
    object->setImageInfoLoaded(true);
    return true;
}

// Bits stored outside 1..32 fall back to 16. With 12 bits signed, sample 3840 stays 3840 after
// masking; its bit 2048 is set, so 3840 − 4096 = −256, and slope 1 with intercept −1024 gives
// −1280.
double DicomRenderUtils::modalityValue(quint32 sample, const DcmImageInfo& info)
{
    const int bits = info.getBitsStored() > 0 && info.getBitsStored() <= 32 ? info.getBitsStored() : 16;
    // The 32-bit case is written out because shifting a 32-bit 1 by 32 is undefined.
    const quint32 mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
    qint64 value = sample & mask;
    if (info.getPixelRepresentation() != 0 && bits < 64 && (value & (qint64(1) << (bits - 1))))
        value -= qint64(1) << bits;
    return static_cast<double>(value) * info.getRescaleSlope() + info.getRescaleIntercept();
}

// Scans only the first rows × columns samples, so trailing bytes such as decodeFrames' padding
// byte are ignored. Sixteen-bit samples are copied out with memcpy in host byte order. With 12
// bits stored in 16 allocated and signed pixels, raw 63488 masks to 2048 and becomes −2048.
bool DicomRenderUtils::storedRange(const QByteArray& data, const DcmImageInfo& info, qint64& low, qint64& high)
{
    if (info.getSamplesPerPixel() != 1 || (info.getBitsAllocated() != 8 && info.getBitsAllocated() != 16))
        return false;
    const qint64 count = static_cast<qint64>(info.getColumns()) * info.getRows();
    const int bytes = info.getBitsAllocated() / 8;
    if (count <= 0 || data.size() < count * bytes)
        return false;
    // Masking and sign extension commute with min/max only per value, so
    // find the raw extremes in the stored-value domain.
    const int bits = info.getBitsStored() > 0 && info.getBitsStored() <= info.getBitsAllocated()
                         ? info.getBitsStored()
                         : info.getBitsAllocated();
    const quint32 mask = (1u << bits) - 1u;
    const bool isSigned = info.getPixelRepresentation() != 0;
    // Starting each bound at the opposite extreme lets the first sample set both; count > 0 is
    // checked above, so neither keeps its start value.
    low = std::numeric_limits<qint64>::max();
    high = std::numeric_limits<qint64>::min();
    for (qint64 k = 0; k < count; ++k) {
        quint32 raw;
        if (bytes == 1) {
            raw = static_cast<quint8>(data.constData()[k]);
        } else {
            quint16 word;
            std::memcpy(&word, data.constData() + 2 * k, 2);
            raw = word;
        }
        qint64 v = raw & mask;
        if (isSigned && (v & (qint64(1) << (bits - 1))))
            v -= qint64(1) << bits;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return true;
}

namespace {

// The frames a load decodes: the first only, every one, or the listed
// indexes (from 0) besides the first frame that decodes.
struct FrameSelection
{
    enum Kind { First, All, Listed };
    Kind kind;
    QVector<int> indexes;
};

// Decodes frames of the Pixel Data element into new Frame objects appended to `frames`, reusing
// one working buffer. The uncompressed frame size must equal rows × columns × bytes per pixel
// before anything is decoded. Frames that fail are logged and skipped. The call fails only if none
// decodes or the layout is not 8/16-bit single-sample or 8-bit three-sample.
bool decodeFrames(QByteArray& pixels, DcmDataset* dataset, DcmImageInfo& info, QVector<QSharedPointer<Frame>>& frames,
                  const FrameSelection& selection)
{
    const bool listed = selection.kind == FrameSelection::Listed;
    // First decodes index 0 only. All and Listed walk every frame the info reports, or one frame
    // when that count is 0.
    const int frameCount =
        info.getNumberOfFrames() >= 1 && selection.kind != FrameSelection::First ? info.getNumberOfFrames() : 1;
    DcmElement* element = nullptr;
    const OFCondition status = dataset->findAndGetElement(DCM_PixelData, element, OFFalse);
    if (status.bad()) {
        logAt(Log::ERROR) << "loadObjectPixdata: Cannot read pixeldata. Status = " << statusText(status);
        return false;
    }
    if (!element) {
        logAt(Log::ERROR) << "loadObjectPixdata: Cannot cast pixdata";
        return false;
    }
    const quint32 expected = bytesPerFrame(info);
    // The working buffer is rounded up to an even length: 3×3 8-bit pixels expect 9 bytes and get
    // 10, and each Frame keeps the padded length.
    const quint32 bufferSize = expected + (expected & 1u);
    Uint32 frameSize = 0;
    if (expected == 0 || element->getUncompressedFrameSize(dataset, frameSize).bad() || frameSize != expected) {
        logAt(Log::ERROR) << "loadObjectPixdata: Invalid frame size."
                          << " It is not equal to the expected size or unknown";
        return false;
    }
    // Room for the listed frames plus the first one that decodes, capped at the frame count.
    frames.reserve(frames.size() + (listed ? std::min(frameCount, selection.indexes.size() + 1) : frameCount));
    QByteArray work(static_cast<int>(bufferSize), '\0');
    Uint32 startFragment = 0;
    const int firstNew = frames.size();
    // With an empty list this is −1, so the loop stops right after the first frame that decodes.
    // Indexes beyond the frame count are never reached, and duplicates decode once.
    const int lastWanted = listed && !selection.indexes.isEmpty()
                               ? *std::max_element(selection.indexes.begin(), selection.indexes.end())
                               : -1;
    for (int index = 0; index < frameCount; ++index) {
        // Until one frame has decoded every frame is tried, as a full load
        // would: the pixel buffer and the range window come from that one.
        const bool haveFirst = frames.size() != firstNew;
        // Frame number 5 of a 100-frame run gives index 4: index 0 decodes, 1..3 are skipped, 4
        // decodes, and 5 > 4 ends the loop, so two frames are decoded.
        if (listed && haveFirst && !selection.indexes.contains(index)) {
            if (index > lastWanted)
                break;
            // The fragment counter follows the frames decoded in turn; after
            // a skipped frame the decoder must look the fragments up anew.
            startFragment = 0;
            continue;
        }
        OFString colorModel;
        // The decoder updates startFragment for the next frame in turn, which is why both the skip
        // and the failure paths reset it.
        const OFCondition decoded = element->getUncompressedFrame(dataset, static_cast<Uint32>(index), startFragment,
                                                                  work.data(), bufferSize, colorModel, nullptr);
        if (decoded.bad()) {
            logAt(Log::ERROR) << "loadObjectPixdata: Error loading image frame number " << index;
            // A broken fragment leaves the fragment counter wherever the
            // decoder stopped; the next frame must look its fragments up anew.
            startFragment = 0;
            continue;
        }
        // Each Frame gets its own copy of the working buffer, because the buffer is overwritten by
        // the next frame.
        frames.append(QSharedPointer<Frame>::create(index, QByteArray(work.constData(), work.size()), &info));
    }
    if (frames.size() == firstNew)
        return false;
    // The pixel buffer is the first frame decoded in this call, which is frame 1 or later if frame
    // 0 failed.
    pixels = frames[firstNew]->data;

    // Only an image with no stored or first-frame window gets its window from the decoded pixels.
    // Their stored range replaces the smallest and largest values, and computeRecommendedWL maps
    // that range through the rescale.
    if (!info.hasStoredWindow()) {
        qint64 low = 0, high = 0;
        if (DicomRenderUtils::storedRange(pixels, info, low, high)) {
            info.setSmallestPixelValue(low);
            info.setLargestPixelValue(high);
            float center = 0, width = 0;
            DicomRenderUtils::computeRecommendedWL(info, center, width);
            info.setWindowCenter(center);
            info.setWindowWidth(width);
        }
    }

    const quint16 samples = info.getSamplesPerPixel();
    const quint16 bits = info.getBitsAllocated();
    // The sample layout is checked last: when this returns false, the decoded frames and the pixel
    // buffer remain set.
    if ((samples == 1 && (bits == 8 || bits == 16)) || (samples == 3 && bits == 8))
        return true;
    logAt(Log::WARN) << "loadObjectPixdata: Format not supported";
    return false;
}

// Shared body of loadObject and loadObjectFrames. An object whose info is loaded returns at once
// when no pixels are wanted. Otherwise the file is read when none is given, the info is filled if
// needed and the meta header's transfer syntax is stored. Frames are decoded only for a syntax in
// the accepted list.
bool load(DicomObject* object, bool loadPixelData, DcmFileFormat* fileFormat, const FrameSelection& selection)
{
    if (object->isImageInfoLoaded() && !loadPixelData)
        return true;
    // A file read here lives only in this call; everything taken from it is used before it goes
    // out of scope.
    DcmFileFormat ownFile;
    if (!fileFormat) {
        DicomRenderUtils::readDcmFileFormat(object->getFullPath(), ownFile);
        fileFormat = &ownFile;
    }
    DcmDataset* dataset = fileFormat->getDataset();
    DcmMetaInfo* meta = fileFormat->getMetaInfo();
    if (!meta || !dataset)
        return false;
    if (!object->isImageInfoLoaded() && !DicomRenderUtils::loadObjectImageInfo(object, dataset))
        return false;
    OFString syntax;
    const OFCondition status = meta->findAndGetOFString(DCM_TransferSyntaxUID, syntax, 0, OFFalse);
    if (status.bad()) {
        logAt(Log::WARN) << "loadObject: Cannot read transfer syntax. Status = " << statusText(status);
        return false;
    }
    object->setTransferSyntaxUid(QString::fromUtf8(syntax.c_str()));
    if (!loadPixelData)
        return true;
    // An unlisted transfer syntax returns false with nothing logged and no frames decoded.
    if (!DicomRenderUtils::isSupportedImageTS(object->getTransferSyntaxUid()))
        return false;
    return decodeFrames(object->pixelData(), dataset, object->imageInfo(), object->frames(), selection);
}

} // namespace

// Decodes frame 0 or every frame into buffers the caller holds, without touching any object
// record.
bool DicomRenderUtils::loadObjectPixdata(QByteArray& pixels, DcmDataset* dataset, DcmImageInfo& info,
                                         QVector<QSharedPointer<Frame>>& frames, bool allFrames)
{
    return decodeFrames(pixels, dataset, info, frames,
                        FrameSelection{allFrames ? FrameSelection::All : FrameSelection::First, {}});
}

bool DicomRenderUtils::loadObject(DicomObject* object, bool loadPixelData, DcmFileFormat* fileFormat, bool allFrames)
{
    return load(object, loadPixelData, fileFormat,
                FrameSelection{allFrames ? FrameSelection::All : FrameSelection::First, {}});
}

// Turns 1-based frame numbers into 0-based indexes: {1, 3} becomes {0, 2}. A number of 0 or less
// becomes a negative index that the loop never reaches. The file is always read from the object's
// path.
bool DicomRenderUtils::loadObjectFrames(DicomObject* object, const QVector<int>& numbers)
{
    FrameSelection selection{FrameSelection::Listed, {}};
    selection.indexes.reserve(numbers.size());
    for (int number : numbers)
        selection.indexes.append(number - 1);
    return load(object, true, nullptr, selection);
}
