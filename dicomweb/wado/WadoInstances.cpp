/*
 * Holds the shared pieces of the WADO-RS handlers. These turn path UIDs into search keys and owned
 * instance records, and build multipart, HEAD and single-picture answers. Other pieces choose a
 * target transfer syntax, convert an instance through the conversion pipeline and write it as a
 * complete file into memory. The last group cuts raw element values and single frames out of Pixel
 * Data, in either native or encapsulated form. The outputs fit together: found records feed
 * conversion, written bytes go into parts headed by `addDicomPartHeaders`, and `multipartAnswer`
 * wraps the parts. None of the functions keeps state between calls.
 */
#include "dicomweb/wado/WadoInstances.h"

#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "database/archive/KeysDicom.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/RequestProcessor.h"
#include "http-server/Request.h"

namespace Wado {

// Path parameter names that `searchKeys` reads, one for each level.
const QString studyParamUid = QStringLiteral("study");
const QString seriesParamUid = QStringLiteral("series");
const QString instanceParamUid = QStringLiteral("instance");
const QString frameParamUid = QStringLiteral("frames");
const QString tagParamUid = QStringLiteral("tag");

// Adds keys level by level and stops at the requested level. At `Level::Series`, for example, it
// sets the study and series keys and never reads the instance parameter. A false result can leave
// the earlier keys already set.
bool searchKeys(const PathParameters& params, Level level, DicomValuesHolder& keys)
{
    const QString study = params.value(studyParamUid);
    if (!isUid(study))
        return false;
    keys.setValue(StudyInstanceUID, study);
    if (level == Level::Study)
        return true;
    const QString series = params.value(seriesParamUid);
    if (!isUid(series))
        return false;
    keys.setValue(SeriesInstanceUID, series);
    if (level == Level::Series)
        return true;
    const QString instance = params.value(instanceParamUid);
    if (!isUid(instance))
        return false;
    keys.setValue(SOPInstanceUID, instance);
    return true;
}

// The search returns raw pointers. Every one is wrapped in a shared pointer before the failure
// check, so the records are owned even when the search reports failure. The offset is always 0. A
// failure wins over emptiness, so `found` may still hold records when the result is `Failed`.
Lookup findInstances(const DicomValuesHolder& keys, unsigned int limit, QVector<QSharedPointer<DicomObject>>& found)
{
    QVector<DicomObject*> records;
    const bool ok = DAOFacade::findDicomObjectsByVariousParams(keys, records, false, limit, 0);
    found.reserve(records.size());
    for (DicomObject* record : records)
        found.append(QSharedPointer<DicomObject>(record));
    if (!ok)
        return Lookup::Failed;
    return found.isEmpty() ? Lookup::NotFound : Lookup::Found;
}

// Only `Failed` maps to 500. Every other value, including `Found`, gives 404, so callers pass only
// lookups that did not find anything.
Http::ResponseData lookupFailure(Lookup lookup)
{
    return lookup == Lookup::Failed ? Http::internalServerError() : Http::notFound();
}

// A malformed segment gives 404 without running any search. `found` is filled only by the search.
bool findPathInstances(const PathParameters& params, Level level, unsigned int limit,
                       QVector<QSharedPointer<DicomObject>>& found, Http::ResponseData& failure)
{
    DicomValuesHolder keys;
    if (!searchKeys(params, level, keys)) {
        failure = Http::notFound();
        return false;
    }
    const Lookup lookup = findInstances(keys, limit, found);
    if (lookup == Lookup::Found)
        return true;
    failure = lookupFailure(lookup);
    return false;
}

// The status is cast straight to `Http::Code`. `parts` is moved into the body, so the caller's
// vector must not be used afterwards.
Http::ResponseData multipartAnswer(int status, const QString& typeText, const QString& boundary,
                                   QVector<Http::Part>& parts)
{
    Http::ResponseData answer;
    answer.code = static_cast<Http::Code>(status);
    answer.headers.addHeader(Http::Headers::ContentType,
                             RequestProcessor::wrapMultipartContentType(typeText, boundary));
    answer.body = std::move(parts);
    return answer;
}

// The comparison is case-sensitive, so only the exact text "HEAD" matches.
bool isHeadRequest(const Http::Request& request) { return request.method == QLatin1String("HEAD"); }

// A 200 answer that carries only the content type and no body.
Http::ResponseData headAnswer(const QString& contentType)
{
    Http::ResponseData answer = Http::success();
    answer.headers.addHeader(Http::Headers::ContentType, contentType);
    return answer;
}

// Any status other than 200 carries neither a type nor a body, only the status code.
Http::ResponseData pictureAnswer(int status, const QString& typeText, const QByteArray& picture)
{
    Http::ResponseData answer;
    answer.code = static_cast<Http::Code>(status);
    if (status == 200) {
        answer.headers.addHeader(Http::Headers::ContentType, typeText);
        answer.body = picture;
    }
    return answer;
}

} // namespace Wado

#include "core/pipeline/PipelineContext.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"
#include "dicom/net/DicomTransferSyntaxCache.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/convert/ConvertFileContextData.h"
#include "dicomweb/convert/ConvertObjectOperationHandler.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QBuffer>

namespace Wado {

// `uid` is cleared first, so `Stored` always leaves it empty. An asked syntax missing from the
// cache's available list stays in `uid` but comes back `Unavailable`.
SyntaxChoice settleTransferSyntax(const QString& asked, QString& uid)
{
    uid.clear();
    if (asked == QLatin1String("*"))
        return SyntaxChoice::Stored;
    if (asked.isEmpty()) {
        uid = defaultTransferSyntax;
        return SyntaxChoice::Convert;
    }
    uid = asked;
    if (!DicomTransferSyntaxCache::getInstance()->getAvailableSyntaxes().contains(asked))
        return SyntaxChoice::Unavailable;
    return SyntaxChoice::Convert;
}

// The target UID is turned into dcmtk's transfer-syntax value and handed to the conversion handler
// through a pipeline context. The converted file is read back from that same context data after
// processing.
QSharedPointer<DcmFileFormat> convertInstance(const QSharedPointer<DicomObject>& object, const QString& targetUid)
{
    ConvertFileContextData data;
    data.object = object;
    data.targetTransferSyntax = DcmXfer(targetUid.toLatin1().constData()).getXfer();
    PipelineContext context;
    context.setContextData(data);
    ConvertObjectOperationHandler handler;
    if (!handler.process(&context))
        return QSharedPointer<DcmFileFormat>();
    return context.getContextData().value<ConvertFileContextData>().fileFormat;
}

// Writes into `bytes` through a QBuffer. An undefined length encoding is chosen when
// `determineEncodingType` holds for the target, and explicit length otherwise. The inner scope
// ends the stream before the buffer is closed.
WriteResult writeFile(DcmFileFormat& file, const QString& targetUid, QByteArray& bytes, QString& error)
{
    const E_TransferSyntax target = DcmXfer(targetUid.toLatin1().constData()).getXfer();
    QSharedPointer<QIODevice> buffer(new QBuffer(&bytes));
    if (!buffer->open(QIODevice::WriteOnly)) {
        error = buffer->errorString();
        return WriteResult::BufferFailed;
    }
    OFCondition condition;
    {
        DcmQIODeviceOutputStream stream(buffer);
        file.transferInit();
        condition = file.write(stream, target,
                               DcmDatasetParser::determineEncodingType(target) ? EET_UndefinedLength
                                                                               : EET_ExplicitLength,
                               nullptr);
        file.transferEnd();
    }
    buffer->close();
    if (condition.bad()) {
        error = QString::fromLatin1(condition.text());
        return WriteResult::WriteFailed;
    }
    return WriteResult::Written;
}

// With a syntax, the type reads as the DICOM type followed by "; transfer-syntax=" and the UID.
// Without one, it is the bare DICOM type. The SOP instance UID serves as both the part name and
// the filename.
void addDicomPartHeaders(Http::Headers& headers, const QString& sopInstanceUid, const QString& syntaxUid)
{
    headers.addHeader(Http::Headers::ContentType,
                      syntaxUid.isEmpty() ? Wado::ContentType::ApplicationDicom
                                          : QStringLiteral("%1; transfer-syntax=%2")
                                                .arg(Wado::ContentType::ApplicationDicom, syntaxUid));
    headers.addHeader(Http::Headers::ContentDisposition,
                      QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(sopInstanceUid));
}

} // namespace Wado

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <cstring>
#include <limits>

namespace Wado {

namespace {

// Appends the least significant byte first, so 0x0000000A becomes 0A 00 00 00.
void appendLittleEndian32(QByteArray& out, quint32 value)
{
    for (int k = 0; k < 4; ++k)
        out.append(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// Writes an 8-byte item header in little-endian order: group FFFE, the element, then the length.
// Element E000 with length 10, for example, gives FE FF 00 E0 0A 00 00 00.
void appendItemHeader(QByteArray& out, quint16 element, quint32 length)
{
    const quint16 group = 0xFFFE;
    out.append(static_cast<char>(group & 0xFF));
    out.append(static_cast<char>(group >> 8));
    out.append(static_cast<char>(element & 0xFF));
    out.append(static_cast<char>(element >> 8));
    appendLittleEndian32(out, length);
}

// Returns null for any element that is not a Pixel Data object and for pixel data whose current
// representation is native. Otherwise it returns the pixel sequence of that current
// representation.
DcmPixelSequence* encapsulatedSequence(DcmElement* element)
{
    if (element->ident() != EVR_PixelData)
        return nullptr;
    DcmPixelData* pixelData = static_cast<DcmPixelData*>(element);
    E_TransferSyntax current = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixelData->getCurrentRepresentationKey(current, parameter);
    if (!DcmXfer(current).isEncapsulated())
        return nullptr;
    DcmPixelSequence* sequence = nullptr;
    if (pixelData->getEncapsulatedRepresentation(current, parameter, sequence).bad())
        return nullptr;
    return sequence;
}

// Appends the value of item `index` to `out`. A zero-length item succeeds without appending
// anything and without fetching its array.
bool itemBytes(DcmPixelSequence* sequence, unsigned long index, QByteArray& out)
{
    DcmPixelItem* item = nullptr;
    if (sequence->getItem(item, index).bad() || !item)
        return false;
    Uint8* bytes = nullptr;
    const Uint32 length = item->getLength();
    if (length == 0)
        return true;
    if (item->getUint8Array(bytes).bad() || !bytes)
        return false;
    out.append(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    return true;
}

} // namespace

// In the encapsulated case every item is written, including item 0, the basic offset table, each
// preceded by its header, and a zero-length sequence delimiter follows at the end. Items of 0 and
// 1000 bytes, for example, give 8+0+8+1000+8 = 1024 bytes. A native value is read whole in the
// syntax's byte order, or in the local order when that is unknown.
bool storedValueBytes(DcmElement* element, int syntax, QByteArray& out)
{
    out.clear();
    if (DcmPixelSequence* sequence = encapsulatedSequence(element)) {
        for (unsigned long k = 0; k < sequence->card(); ++k) {
            DcmPixelItem* item = nullptr;
            if (sequence->getItem(item, k).bad() || !item)
                return false;
            appendItemHeader(out, 0xE000, item->getLength());
            if (!itemBytes(sequence, k, out))
                return false;
        }
        appendItemHeader(out, 0xE0DD, 0);
        return true;
    }
    // A native value of zero length succeeds with `out` left empty. A failed read also leaves
    // `out` empty.
    const Uint32 length = element->getLength();
    if (length == 0)
        return true;
    out.resize(static_cast<int>(length));
    const E_ByteOrder order = DcmXfer(static_cast<E_TransferSyntax>(syntax)).getByteOrder();
    if (element->getPartialValue(out.data(), 0, length, nullptr, order == EBO_unknown ? gLocalByteOrder : order).bad()) {
        out.clear();
        return false;
    }
    return true;
}

// Appends to `out` without clearing it first. A failed native read trims `out` back to its earlier
// size.
bool frameBytes(DcmDataset* dataset, int syntax, int number, QByteArray& out, QString& error)
{
    DcmElement* element = nullptr;
    OFCondition condition = dataset->findAndGetElement(DCM_PixelData, element, OFFalse);
    if (condition.bad() || !element) {
        error = QString::fromLatin1(condition.text());
        return false;
    }
    Sint32 frames = 1;
    // A missing Number of Frames means a single frame. Numbers outside 1..frames fail with an
    // illegal-parameter reason.
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames, 0, OFFalse).bad())
        frames = 1; // a single-frame image
    if (number < 1 || number > frames) {
        error = QString::fromLatin1(OFCondition(EC_IllegalParameter).text());
        return false;
    }
    if (DcmPixelSequence* sequence = encapsulatedSequence(element)) {
        // Item 0 is the offset table, so fragments are counted after it. When there is one
        // fragment per frame, frame n is item n: with 3 frames and 4 items, frame 2 is item 2. A
        // single frame spread over several fragments gets all of them joined in order.
        const unsigned long fragments = sequence->card() > 0 ? sequence->card() - 1 : 0;
        bool ok = true;
        if (static_cast<unsigned long>(frames) == fragments)
            ok = itemBytes(sequence, static_cast<unsigned long>(number), out);
        else if (frames == 1)
            for (unsigned long k = 1; ok && k <= fragments; ++k)
                ok = itemBytes(sequence, k, out);
        else
            ok = false; // frames spread over several fragments without an offset table to split them
        if (!ok)
            error = QString::fromLatin1(OFCondition(EC_ItemNotFound).text());
        return ok;
    }
    Uint16 rows = 0, columns = 0, samples = 1, bits = 0;
    dataset->findAndGetUint16(DCM_Rows, rows);
    dataset->findAndGetUint16(DCM_Columns, columns);
    dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset->findAndGetUint16(DCM_BitsAllocated, bits);
    // With 512 rows, 512 columns, one sample and 16 bits, a frame is 524288 bytes, and frame 3
    // starts at offset 1048576. Whole bytes per sample, a nonzero size, a range inside the value
    // and a result that fits in an int are all required.
    const quint64 frameSize = quint64(rows) * columns * samples * (bits / 8);
    const quint64 offset = frameSize * static_cast<quint64>(number - 1);
    const quint64 start = static_cast<quint64>(out.size());
    if (bits % 8 != 0 || frameSize == 0 || offset + frameSize > element->getLength()
        || start + frameSize > static_cast<quint64>(std::numeric_limits<int>::max())) {
        error = QString::fromLatin1(OFCondition(EC_InvalidValue).text());
        return false;
    }
    out.resize(static_cast<int>(start + frameSize));
    const E_ByteOrder order = DcmXfer(static_cast<E_TransferSyntax>(syntax)).getByteOrder();
    condition = element->getPartialValue(out.data() + start, static_cast<Uint32>(offset), static_cast<Uint32>(frameSize),
                                         nullptr, order == EBO_unknown ? gLocalByteOrder : order);
    if (condition.bad()) {
        out.resize(static_cast<int>(start));
        error = QString::fromLatin1(condition.text());
        return false;
    }
    return true;
}

} // namespace Wado
