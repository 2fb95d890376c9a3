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
// are matched by their beginning, case-sensitively; a value that does not
// parse never fails the request.
class QidoRequestProcessor : public RequestProcessor
{
public:
    explicit QidoRequestProcessor(const Http::Request& request);

    // The Accept header alone decides; an empty one sets ok false.
    Wado::PayloadType selectAcceptType(bool& ok) const;

    bool getFuzzyMatching() const { return fuzzyMatching; }
    quint32 getLimit() const { return limit; }
    quint32 getOffset() const { return offset; }

    // "all" gives the fixed study include list; otherwise one tag per value:
    // eight hexadecimal digits (the last dot-separated piece), else a
    // dictionary keyword, else the toolkit's unknown tag (FFFF,FFFF).
    QVector<DcmTag> getIncludefieldsTags() const;
    // "http://" and the request's Host header, the base of Retrieve URLs.
    QString retrieveURL() const;

    DicomValuesHolder translateStudyAttributes() const;
    DicomValuesHolder translateSeriesAttributes() const;
    DicomValuesHolder translateInstanceAttributes() const;
    DicomValuesHolder translateWorklistAttributes() const;

private:
    QList<QPair<QString, QString>> queryItems() const;

    bool fuzzyMatching = false;
    QStringList includeFields;
    quint32 limit = 0xFFFFFFFFu;
    quint32 offset = 0;
};
