#include "dicomweb/RequestProcessor.h"

#include "dicomweb/ContentTypes.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

QVector<Wado::PayloadType> sortedByQ(const QString& text)
{
    QVector<Wado::PayloadType> types = RequestProcessor::parseTypeString(text);
    std::stable_sort(types.begin(), types.end(), std::greater<Wado::PayloadType>());
    return types;
}

Wado::PayloadType defaultPayload(const QString& defaultType)
{
    const QStringList pieces = defaultType.split(QLatin1Char('/'));
    return Wado::PayloadType(pieces.value(0), pieces.value(1), false, 0);
}

Wado::PayloadType firstAllowed(const QVector<Wado::PayloadType>& candidates, const QString& defaultType,
                               const QStringList& allowed)
{
    for (const Wado::PayloadType& candidate : candidates) {
        if (allowed.contains(candidate.text()))
            return candidate;
    }
    return defaultPayload(defaultType);
}

Wado::PayloadType selectType(const QString& defaultType, const QStringList& allowed, const QString& first,
                             const QString& second)
{
    QVector<Wado::PayloadType> candidates = sortedByQ(first);
    candidates += sortedByQ(second);
    return firstAllowed(candidates, defaultType, allowed);
}

void setMediaType(Wado::PayloadType& payload, QString text)
{
    const int slash = text.indexOf(QLatin1Char('/'));
    payload.type = slash < 0 ? text : text.left(slash);
    payload.subtype = slash < 0 ? QString() : text.mid(slash + 1);
}

} // namespace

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
    ok = !acceptHeader.isEmpty();
    if (!ok)
        return Wado::PayloadType();
    return selectType(defaultAcceptType, allowedAcceptTypes, queryList, acceptHeader);
}

Wado::PayloadType RequestProcessor::selectContentType(const QString& contentType, bool& ok) const
{
    ok = !contentType.isEmpty();
    if (!ok)
        return Wado::PayloadType();
    return selectType(defaultContentType, allowedContentTypes, QString(), contentType);
}

Wado::PayloadType RequestProcessor::selectTypeFromString(const QString& typeText, const QString& defaultType,
                                                         const QStringList& allowed)
{
    return firstAllowed(sortedByQ(typeText), defaultType, allowed);
}

QVector<Wado::PayloadType> RequestProcessor::parseTypeString(const QString& text)
{
    QVector<Wado::PayloadType> result;
    if (text.isEmpty())
        return result;
    const QString multipartRelated = Wado::ContentType::MultipartRelated;
    for (const QString& range : text.split(QLatin1Char(','))) {
        Wado::PayloadType payload;
        bool valid = true;
        bool charsetSeen = false;
        bool transferSyntaxSeen = false;
        const QStringList pieces = range.split(QLatin1Char(';'));
        for (const QString& piece : pieces) {
            QString compact = piece;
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
            } else if (compact.startsWith(QLatin1Char('q'))) {
                payload.q = compact.mid(compact.lastIndexOf(QLatin1Char('=')) + 1).toFloat();
            } else if (compact.startsWith(QLatin1String("charset")) && charsetSeen) {
                valid = false;
            } else if (compact.startsWith(QLatin1String("transfer-syntax")) && transferSyntaxSeen) {
                valid = false;
            } else {
                const int equals = compact.indexOf(QLatin1Char('='));
                const QString name = equals < 0 ? compact : compact.left(equals);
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
    QStringList pieces{Wado::ContentType::MultipartRelated, QStringLiteral("type=%1").arg(type)};
    if (!boundary.isEmpty())
        pieces << QStringLiteral("boundary=%1").arg(boundary);
    return pieces.join(QStringLiteral("; "));
}
