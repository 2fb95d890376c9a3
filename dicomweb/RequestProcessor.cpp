#include "dicomweb/RequestProcessor.h"

#include "dicomweb/ContentTypes.h"
#include "http-server/Request.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

// Ranges by q, highest first; a range whose q is 0 (or not a number) is one
// the client refuses, and is left out.
QVector<Wado::PayloadType> sortedByQ(const QString& text)
{
    QVector<Wado::PayloadType> types;
    for (const Wado::PayloadType& type : RequestProcessor::parseTypeString(text)) {
        if (type.q > 0)
            types.append(type);
    }
    // The sort is stable, so ranges that compare equal keep their written order and the earlier
    // one is tried first.
    std::stable_sort(types.begin(), types.end(), std::greater<Wado::PayloadType>());
    return types;
}

Wado::PayloadType defaultPayload(const QString& defaultType)
{
    // QStringList::value gives an empty string for a missing piece. So "application/dicom" gives
    // type "application" and subtype "dicom", while a text without a slash gets an empty subtype.
    // q is left at 0; matchAllowed copies the range's q in afterwards.
    const QStringList pieces = defaultType.split(QLatin1Char('/'));
    return Wado::PayloadType(pieces.value(0), pieces.value(1), false, 0);
}

// The allowed type a range names: the range itself; for "*/*" (or a bare
// "multipart/related", which names no type) the default; for "type/*" the
// default when it is of that type, else the first allowed of that type.
bool matchAllowed(const Wado::PayloadType& candidate, const QString& defaultType, const QStringList& allowed,
                  Wado::PayloadType& chosen)
{
    if (allowed.contains(candidate.text())) {
        chosen = candidate;
        return true;
    }
    // Both parts being empty is what parseTypeString leaves for a bare multipart/related range,
    // because that range never reaches setMediaType.
    const bool anyType = (candidate.type == QLatin1String("*") && candidate.subtype == QLatin1String("*"))
                         || (candidate.type.isEmpty() && candidate.subtype.isEmpty());
    const bool anySubtype = !anyType && candidate.subtype == QLatin1String("*");
    QString named;
    if (anyType) {
        named = defaultType;
    } else if (anySubtype) {
        const QString prefix = candidate.type + QLatin1Char('/');
        if (defaultType.startsWith(prefix)) {
            named = defaultType;
        } else {
            for (const QString& type : allowed) {
                if (type.startsWith(prefix)) {
                    named = type;
                    break;
                }
            }
        }
    }
    if (named.isEmpty())
        return false;
    chosen = defaultPayload(named);
    // The chosen type keeps the range's q, multipart flag and parameters, such as a requested
    // transfer-syntax.
    chosen.q = candidate.q;
    chosen.multipart = candidate.multipart;
    chosen.parameters = candidate.parameters;
    return true;
}

bool firstAllowed(const QVector<Wado::PayloadType>& candidates, const QString& defaultType,
                  const QStringList& allowed, Wado::PayloadType& chosen)
{
    for (const Wado::PayloadType& candidate : candidates) {
        if (matchAllowed(candidate, defaultType, allowed, chosen))
            return true;
    }
    return false;
}

void setMediaType(Wado::PayloadType& payload, QString text)
{
    const int slash = text.indexOf(QLatin1Char('/'));
    payload.type = slash < 0 ? text : text.left(slash);
    payload.subtype = slash < 0 ? QString() : text.mid(slash + 1);
}

} // namespace

// Only a reference is kept, so the request must outlive the processor.
RequestProcessor::RequestProcessor(const Http::Request& request)
    : request(request)
{
}

void RequestProcessor::setDefaultAcceptType(const QString& type, const QStringList& allowed)
{
    defaultAcceptType = type;
    allowedAcceptTypes = allowed;
}

void RequestProcessor::setDefaultContentType(const QString& type, const QStringList& allowed)
{
    defaultContentType = type;
    allowedContentTypes = allowed;
}

Wado::PayloadType RequestProcessor::selectAcceptType(const QString& queryList, const QString& acceptHeader,
                                                     bool& ok) const
{
    // No list at all means any type (RFC 9110): the resource's default.
    if (queryList.trimmed().isEmpty() && acceptHeader.trimmed().isEmpty()) {
        ok = true;
        return defaultPayload(defaultAcceptType);
    }
    // Each list is sorted on its own and the query's ranges come first, so any query range
    // outranks every header range whatever their q. Lists holding only refused ranges leave
    // candidates empty, and ok becomes false.
    QVector<Wado::PayloadType> candidates = sortedByQ(queryList);
    candidates += sortedByQ(acceptHeader);
    Wado::PayloadType chosen;
    ok = firstAllowed(candidates, defaultAcceptType, allowedAcceptTypes, chosen);
    return chosen;
}

Wado::PayloadType RequestProcessor::selectContentType(const QString& contentType, bool& ok) const
{
    // An absent Content-Type fails. A present one that names nothing allowed still succeeds, with
    // the default, through selectTypeFromString.
    ok = !contentType.isEmpty();
    if (!ok)
        return Wado::PayloadType();
    return selectTypeFromString(contentType, defaultContentType, allowedContentTypes);
}

Wado::PayloadType RequestProcessor::selectTypeFromString(const QString& typeText, const QString& defaultType,
                                                         const QStringList& allowed)
{
    Wado::PayloadType chosen;
    if (!firstAllowed(sortedByQ(typeText), defaultType, allowed, chosen))
        return defaultPayload(defaultType);
    return chosen;
}

QVector<Wado::PayloadType> RequestProcessor::parseTypeString(const QString& text)
{
    QVector<Wado::PayloadType> result;
    if (text.isEmpty())
        return result;
    const QString multipartRelated = Wado::ContentType::MultipartRelated;
    for (const QString& range : text.split(QLatin1Char(','))) {
        Wado::PayloadType payload;
        payload.q = 1;
        bool valid = true;
        bool charsetSeen = false;
        bool transferSyntaxSeen = false;
        const QStringList pieces = range.split(QLatin1Char(';'));
        for (const QString& piece : pieces) {
            QString compact = piece;
            // Spaces are removed before any test, so "q = 0.5" and "type = x" are read like their
            // compact forms.
            compact.remove(QLatin1Char(' '));
            if (piece == pieces.first() || compact.startsWith(QLatin1String("type"))) {
                // The first piece names the media type; a later "type"
                // parameter (of multipart/related) overrides it.
                if (compact == multipartRelated) {
                    payload.multipart = true;
                } else {
                    if (compact.startsWith(QLatin1String("type")))
                        compact = compact.mid(compact.lastIndexOf(QLatin1Char('=')) + 1).remove(QLatin1Char('"'));
                    setMediaType(payload, compact);
                }
            } else if (compact.startsWith(QLatin1String("q="), Qt::CaseInsensitive)) {
                bool number = false;
                const float q = compact.mid(2).toFloat(&number);
                // Examples: "q=0.5" gives 0.5, "q=2" is capped at 1, and "q=0", "q=-1" or "q=x"
                // give 0, which sortedByQ then drops.
                payload.q = number && q > 0 ? std::min(q, 1.0f) : 0.0f;
            } else if (compact.startsWith(QLatin1String("charset")) && charsetSeen) {
                // charsetSeen is set only in the final branch. So the first charset is stored as a
                // parameter, and a second one drops the whole range.
                valid = false;
            } else if (compact.startsWith(QLatin1String("transfer-syntax")) && transferSyntaxSeen) {
                valid = false;
            } else {
                const int equals = compact.indexOf(QLatin1Char('='));
                const QString name = equals < 0 ? compact : compact.left(equals);
                // A parameter with no "=" is stored with an empty value.
                const QString value = equals < 0 ? QString() : compact.mid(equals + 1).remove(QLatin1Char('"'));
                payload.parameters.insert(name, value);
                charsetSeen = charsetSeen || compact.startsWith(QLatin1String("charset"));
                transferSyntaxSeen = transferSyntaxSeen || compact.startsWith(QLatin1String("transfer-syntax"));
            }
        }
        if (valid)
            result.append(payload);
    }
    return result;
}

QString RequestProcessor::acceptHeaderOf(const Http::Request& request)
{
    QStringList elements = request.headers.getHeaderValues(Http::Headers::Accept);
    // Reversing restores written order, so ranges of equal q are tried as the client wrote them.
    // Empty elements are removed so the join leaves no empty ranges.
    std::reverse(elements.begin(), elements.end());
    elements.removeAll(QString());
    return elements.join(QStringLiteral(", "));
}

QString RequestProcessor::generateBoundary()
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString boundary;
    boundary.reserve(12);
    for (int i = 0; i < 12; ++i)
        boundary.append(alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size()))));
    return boundary;
}

QString RequestProcessor::wrapMultipartContentType(const QString& type, const QString& boundary)
{
    // RFC 2387 has the type parameter quoted: its value holds a "/".
    QStringList pieces{Wado::ContentType::MultipartRelated, QStringLiteral("type=\"%1\"").arg(type)};
    // Example: type "application/dicom" with boundary "abc" gives: multipart/related;
    // type="application/dicom"; boundary=abc.
    if (!boundary.isEmpty())
        pieces << QStringLiteral("boundary=%1").arg(boundary);
    return pieces.join(QStringLiteral("; "));
}
