#pragma once

#include "database/archive/DicomValuesHolder.h"
#include "dicomweb/RequestProcessor.h"

#include <dcmtk/dcmdata/dctag.h>

#include <QList>
#include <QPair>
#include <QStringList>
#include <QVector>

// The parameters of one DICOMweb search: paging ("limit", "offset"),
// "fuzzymatch", "includefield" and the attribute filters. Parameter names
// are matched by their beginning, case-sensitively. Paging values and the
// values of date, time and modality keys must parse: `invalidParameter`
// says why one does not, for a 400 answer.
class QidoRequestProcessor : public RequestProcessor
{
public:
    explicit QidoRequestProcessor(const Http::Request& request);

    // The Accept header alone decides, read whole by q; without one, or
    // with one that names neither JSON nor XML, the answer is DICOM JSON.
    Wado::PayloadType selectAcceptType(bool& ok) const;

    // Empty when every paging value and every date, time and modality value
    // can be searched with; otherwise the reason, for the client.
    QString invalidParameter() const;
    // The names of the query's items that are neither paging nor include
    // parameters nor keys of the given levels' translations, in order.
    QStringList unsupportedKeys(bool study, bool series, bool instance) const;

    bool getFuzzyMatching() const { return fuzzyMatching; }
    quint32 getLimit() const { return limit; }
    quint32 getOffset() const { return offset; }

    // "all" gives the fixed study include list; otherwise one tag per value:
    // eight hexadecimal digits (the last dot-separated piece), else a
    // dictionary keyword, else the toolkit's unknown tag (FFFF,FFFF).
    QVector<DcmTag> getIncludefieldsTags() const;
    // The attributes the query's matching keys name (with or without a
    // value), each once, in order: every result carries them, as a C-FIND
    // answer carries the request's keys. A key naming no attribute is left out.
    QVector<DcmTag> matchKeyTags() const;
    // The include values that name no attribute, in order: the answer warns
    // of them instead of leaving them out silently.
    QStringList unknownIncludeFields() const;
    // "http://" and the request's Host header, the base of Retrieve URLs.
    QString retrieveURL() const;

    DicomValuesHolder translateStudyAttributes() const;
    DicomValuesHolder translateSeriesAttributes() const;
    DicomValuesHolder translateInstanceAttributes() const;
    DicomValuesHolder translateWorklistAttributes() const;

private:
    QList<QPair<QString, QString>> queryItems() const;
    // The query's items less the matching keys without a value: an empty
    // matching key matches everything, so it neither filters nor fails.
    QList<QPair<QString, QString>> matchingItems() const;
    // The tag one include value names; false for a value that names none.
    static bool includeTagOf(const QString& value, DcmTag& tag);
    // A paging value; one that is not a decimal number of 32 bits gives 0
    // and is remembered as the request's fault.
    quint32 pagingValue(const QString& name, const QString& value);

    bool fuzzyMatching = false;
    QStringList includeFields;
    quint32 limit = 0xFFFFFFFFu;
    quint32 offset = 0;
    QString pagingError;
};
