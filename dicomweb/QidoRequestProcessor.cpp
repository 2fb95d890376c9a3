#include "dicomweb/QidoRequestProcessor.h"

#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/dataset/DcmTagsFactory.h"
#include "dicomweb/ContentTypes.h"
#include "http-server/Request.h"

#include <QRegularExpression>
#include <QUrlQuery>

QidoRequestProcessor::QidoRequestProcessor(const Http::Request& request)
    : RequestProcessor(request)
{
    for (const auto& item : queryItems()) {
        if (item.first.startsWith(QLatin1String("fuzzymatch")) && item.second == QLatin1String("true"))
            fuzzyMatching = true;
        if (item.first.startsWith(QLatin1String("includefield")))
            includeFields.append(item.second);
        if (item.first.startsWith(QLatin1String("limit")))
            limit = item.second.toUInt(nullptr, 10);
        if (item.first.startsWith(QLatin1String("offset")))
            offset = item.second.toUInt(nullptr, 10);
    }
}

// Items are split first and decoded afterwards, so that an encoded "&" or
// "=" stays part of the value it belongs to.
QList<QPair<QString, QString>> QidoRequestProcessor::queryItems() const
{
    return QUrlQuery(request.url).queryItems(QUrl::FullyDecoded);
}

Wado::PayloadType QidoRequestProcessor::selectAcceptType(bool& ok) const
{
    return RequestProcessor::selectAcceptType(QString(), request.headers.getHeaderValue(Http::Headers::Accept), ok);
}

QVector<DcmTag> QidoRequestProcessor::getIncludefieldsTags() const
{
    if (includeFields.contains(QLatin1String("all")))
        return DcmTagsFactory::getIncludefieldsTagsForStudy();
    static const QRegularExpression hexTag(QStringLiteral("^[0-9A-F]{%1}$").arg(8),
                                           QRegularExpression::CaseInsensitiveOption);
    QVector<DcmTag> tags;
    tags.reserve(includeFields.size());
    for (const QString& value : includeFields) {
        const QString last = value.split(QLatin1Char('.')).last();
        if (hexTag.match(last).hasMatch()) {
            tags.append(DcmTag(Uint16(last.left(4).toUInt(nullptr, 16)), Uint16(last.right(4).toUInt(nullptr, 16))));
            continue;
        }
        DcmTag tag;
        if (DcmTag::findTagFromName(value.toLocal8Bit().constData(), tag).good())
            tags.append(tag);
        else
            tags.append(DcmTag());
    }
    return tags;
}

QString QidoRequestProcessor::retrieveURL() const
{
    const QString host = request.headers.getHeaderValue(QStringLiteral("host"));
    if (host.isEmpty())
        return QStringLiteral("http://127.0.0.1:8080");
    return QStringLiteral("http://") + host;
}

DicomValuesHolder QidoRequestProcessor::translateStudyAttributes() const
{
    return DcmDatasetParser::translateIeStudyAttributes(queryItems());
}

DicomValuesHolder QidoRequestProcessor::translateSeriesAttributes() const
{
    return DcmDatasetParser::translateIeSeriesAttributes(queryItems());
}

DicomValuesHolder QidoRequestProcessor::translateInstanceAttributes() const
{
    return DcmDatasetParser::translateIeImageAttributes(queryItems());
}

DicomValuesHolder QidoRequestProcessor::translateWorklistAttributes() const
{
    return DcmDatasetParser::translateIeWorklistAttributes(queryItems());
}
