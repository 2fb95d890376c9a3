#pragma once

#include "database/archive/DicomValuesHolder.h"
#include "dicomweb/wado/WadoResources.h"
#include "http-server/Part.h"

#include <QSharedPointer>
#include <QVector>

class DicomObject;

// The stored instances a WADO path names, found and owned for one request.
namespace Wado {

// The search keys of a level's path; false when a path segment is not a
// UID (such a segment must not widen the search).
bool searchKeys(const PathParameters& params, Level level, DicomValuesHolder& keys);

enum class Lookup { Found, NotFound, Failed };

// Exact matching, in series number, series, instance number, instance order.
Lookup findInstances(const DicomValuesHolder& keys, unsigned int limit, QVector<QSharedPointer<DicomObject>>& found);

// The 404 or 500 answer of a lookup that found nothing or failed.
Http::ResponseData lookupFailure(Lookup lookup);

const unsigned int allInstances = 4294967295u;

// The instances a path names (at most `limit`); false with the answer to
// give (404 for a segment that is not a UID or no match, 500 for a failed
// search) when there are none.
bool findPathInstances(const PathParameters& params, Level level, unsigned int limit,
                       QVector<QSharedPointer<DicomObject>>& found, Http::ResponseData& failure);

// A multipart/related answer of `parts` naming `typeText` and `boundary`.
Http::ResponseData multipartAnswer(int status, const QString& typeText, const QString& boundary,
                                   QVector<Http::Part>& parts);

// HEAD asks for the headers of a GET: a resource answers it once it knows
// its status and type, before it reads, converts or renders anything.
bool isHeadRequest(const Http::Request& request);
Http::ResponseData headAnswer(const QString& contentType);

// The answer of one encoded picture: `status`, and with 200 the picture
// as `typeText`.
Http::ResponseData pictureAnswer(int status, const QString& typeText, const QByteArray& picture);

} // namespace Wado

class DcmFileFormat;

namespace Wado {

// Explicit VR Little Endian: what DICOMweb sends when the Accept header
// names no transfer syntax.
inline const QString defaultTransferSyntax = QStringLiteral("1.2.840.10008.1.2.1");

enum class SyntaxChoice { Stored, Convert, Unavailable };
// What a "transfer-syntax" parameter asks for: "*" the stored syntax;
// nothing the default syntax; a syntax the server writes that syntax.
// Anything else, unknown or one the server cannot write, is `Unavailable`
// with `uid` still the asked text: an instance stored in it goes out as it
// is, any other is a conversion the server cannot make (406).
SyntaxChoice settleTransferSyntax(const QString& asked, QString& uid);

// Runs the conversion pipeline for one instance; null when it fails.
QSharedPointer<DcmFileFormat> convertInstance(const QSharedPointer<DicomObject>& object, const QString& targetUid);

enum class WriteResult { Written, BufferFailed, WriteFailed };
// A complete DICOM file in `targetUid`, written into `bytes`.
WriteResult writeFile(DcmFileFormat& file, const QString& targetUid, QByteArray& bytes, QString& error);

// The part headers every DICOM part carries; the type names the part's
// transfer syntax when it is known.
void addDicomPartHeaders(Http::Headers& headers, const QString& sopInstanceUid, const QString& syntaxUid);

} // namespace Wado

class DcmDataset;
class DcmElement;

namespace Wado {

// The value of an element as stored: native values in the byte order of
// `syntax`, encapsulated Pixel Data as its item sequence (items with their
// headers, then the sequence delimiter). False when the value cannot be had.
bool storedValueBytes(DcmElement* element, int syntax, QByteArray& out);

// The bytes of frame `number` (from 1) of the data set's Pixel Data in
// `syntax`: a native frame cut from the value, or the fragments of an
// encapsulated one. False with a reason in `error` when there is none.
bool frameBytes(DcmDataset* dataset, int syntax, int number, QByteArray& out, QString& error);

} // namespace Wado
