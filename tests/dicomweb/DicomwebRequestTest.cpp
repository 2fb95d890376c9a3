/*
 * Exercises the request side of the DICOMweb service without a running server. It covers content
 * negotiation over Accept and Content-Type values, QIDO query parameters, the access right a
 * method and path need, UID checks on path segments, and the JSON written for metadata and bulk
 * data links. Requests are built in memory by requestWith and handed to the processors, whose
 * getters are then read. The writers are fed toolkit data sets, and their output is parsed back
 * with Qt's JSON reader. Most tests walk a table of cases and tag each failure with the input that
 * caused it.
 */
#include "dicomweb/BulkDataJsonUri.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/MetadataWriter.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/QidoRequestProcessor.h"
#include "dicomweb/StowRequestProcessor.h"
#include "dicomweb/WadoRightsCheckerMiddleware.h"
#include "http-server/Request.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Builds a bare GET request for the given URL. The Accept header is set only when a non-empty
// value is passed, so leaving the argument out tests the path with no header at all.
Http::Request requestWith(const QString& url, const QString& accept = QString())
{
    Http::Request request;
    request.method = QStringLiteral("GET");
    request.url = QUrl(url);
    if (!accept.isEmpty())
        request.headers.setHeader(Http::Headers::Accept, accept);
    return request;
}

// The two types a QIDO answer may take, passed as the allowed list; the JSON type is also the
// fallback given alongside them.
QStringList qidoTypes()
{
    return {Wado::ContentType::ApplicationDicomJson, Wado::ContentType::ApplicationDicomXml};
}

} // namespace

TEST(ContentNegotiation, ChoosesTheFirstAllowedRangeByQuality)
{
    // One negotiation input and what must come out of it: the chosen type, whether it was wrapped
    // in multipart/related, and the transfer-syntax parameter, with an empty string meaning the
    // parameter is absent.
    struct Case
    {
        const char* list;
        const char* chosen;
        bool multipart;
        const char* transferSyntax;
    };
    const Case cases[] = {
        // A range without q has q 1; a range of q 0 is refused.
        {"application/dicom+xml, application/dicom+json;q=0.5", "application/dicom+xml", false, ""},
        {"application/dicom+xml;q=0.4, application/dicom+json;q=0.5", "application/dicom+json", false, ""},
        {"application/dicom+xml;q=0, */*;q=0.1", "application/dicom+json", false, ""},
        {"*/*", "application/dicom+json", false, ""},
        {"application/*", "application/dicom+json", false, ""},
        {"multipart/related; type=\"application/dicom+xml\"; transfer-syntax=1.2.840.10008.1.2.1",
         "application/dicom+xml", true, "1.2.840.10008.1.2.1"},
        {"multipart/related; type=application/dicom+xml", "application/dicom+xml", true, ""},
        // Without its type parameter a multipart range names any type.
        {"multipart/related", "application/dicom+json", true, ""},
        {"application / dicom+xml", "application/dicom+xml", false, ""},
        // A range repeating charset is dropped whole.
        {"application/dicom+xml; charset=utf-8; charset=latin1", "application/dicom+json", false, ""},
        {"text/html", "application/dicom+json", false, ""},
        {"", "application/dicom+json", false, ""},
    };
    // Each list is matched against the two QIDO types with JSON as the fallback. The text/html,
    // empty and repeated-charset rows show that when no range is usable the fallback type comes
    // back.
    for (const Case& c : cases) {
        const Wado::PayloadType chosen = RequestProcessor::selectTypeFromString(
            QString::fromUtf8(c.list), Wado::ContentType::ApplicationDicomJson, qidoTypes());
        EXPECT_EQ(chosen.text(), QString::fromUtf8(c.chosen)) << c.list;
        EXPECT_EQ(chosen.multipart, c.multipart) << c.list;
        EXPECT_EQ(chosen.parameters.value(QStringLiteral("transfer-syntax")), QString::fromUtf8(c.transferSyntax))
            << c.list;
    }
}

TEST(ContentNegotiation, QueryListWinsNoListMeansAnyAndNothingAllowedFails)
{
    const Http::Request request = requestWith(QStringLiteral("/x"));
    RequestProcessor processor(request);
    // Sets the fallback type and the allowed list that the selectAcceptType calls below choose
    // from.
    processor.setDefaultAcceptType(Wado::ContentType::ApplicationDicomJson, qidoTypes());
    bool ok = false;
    // The first argument acts as the query's accept list and the second as the header. When both
    // are given, the query value wins even though the header names an allowed type.
    EXPECT_EQ(processor
                  .selectAcceptType(QStringLiteral("application/dicom+xml"),
                                    QStringLiteral("application/dicom+json;q=0.9"), ok)
                  .text(),
              Wado::ContentType::ApplicationDicomXml);
    EXPECT_TRUE(ok);
    EXPECT_EQ(processor.selectAcceptType(QStringLiteral("application/dicom+xml"), QString(), ok).text(),
              Wado::ContentType::ApplicationDicomXml);
    EXPECT_TRUE(ok);
    // With neither list present any type is acceptable, so the default comes back and ok stays
    // true.
    EXPECT_EQ(processor.selectAcceptType(QString(), QString(), ok).text(), Wado::ContentType::ApplicationDicomJson);
    EXPECT_TRUE(ok);
    // The header's only ranges are unlisted or refused with q=0, so nothing can be chosen. Failure
    // shows only through ok being false; the returned type is not checked.
    processor.selectAcceptType(QString(), QStringLiteral("text/html, application/dicom+json;q=0"), ok);
    EXPECT_FALSE(ok);
}

TEST(ContentNegotiation, StowReadsTheContentTypeHeader)
{
    Http::Request request = requestWith(QStringLiteral("/studies"));
    // The wrapped type sits in a quoted type parameter next to a quoted boundary, and
    // selectContentType must unwrap both, giving the boundary value without its quotes.
    request.headers.setHeader(Http::Headers::ContentType,
                              QStringLiteral("multipart/related; type=\"application/dicom\"; boundary=\"b\""));
    StowRequestProcessor processor(request);
    processor.setDefaultContentType(Wado::ContentType::ApplicationDicom,
                                    {Wado::ContentType::ApplicationDicom, Wado::ContentType::ApplicationOctetStream});
    bool ok = false;
    const Wado::PayloadType content = processor.selectContentType(ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(content.multipart);
    EXPECT_EQ(content.text(), Wado::ContentType::ApplicationDicom);
    EXPECT_EQ(content.parameters.value(QStringLiteral("boundary")), QStringLiteral("b"));
}

TEST(ContentNegotiation, BoundaryAndMultipartContentType)
{
    // The boundary is twelve ASCII letters or digits, so it can go into a header unquoted, as the
    // second wrap case below writes it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{12}$"))
                    .match(RequestProcessor::generateBoundary())
                    .hasMatch());
    // The wrapped type is quoted in both cases; the boundary parameter is appended only when a
    // non-empty boundary is given.
    EXPECT_EQ(RequestProcessor::wrapMultipartContentType(Wado::ContentType::ApplicationDicomJson, QString()),
              QStringLiteral("multipart/related; type=\"application/dicom+json\""));
    EXPECT_EQ(RequestProcessor::wrapMultipartContentType(Wado::ContentType::ApplicationDicom, QStringLiteral("B")),
              QStringLiteral("multipart/related; type=\"application/dicom\"; boundary=B"));
}

TEST(QidoParameters, PagingFuzzyAndDefaults)
{
    // What getLimit, getOffset and getFuzzyMatching must return for the query; 0xFFFFFFFF is the
    // limit when none is given.
    struct Case
    {
        const char* query;
        quint32 limit;
        quint32 offset;
        bool fuzzy;
    };
    // A limit that is not a number, is negative or does not fit 32 bits becomes 0, and a repeated
    // limit keeps its last value (10 then 20 gives 20). Parameter names are case-sensitive, so
    // Limit is ignored. Only the exact lowercase true turns fuzzy matching on, so True and 1 leave
    // it off, while true followed by false turns it on.
    const Case cases[] = {
        {"", 0xFFFFFFFFu, 0, false},
        {"limit=abc", 0, 0, false},
        {"limit=-1", 0, 0, false},
        {"limit=4294967296", 0, 0, false},
        {"limit=10&limit=20&offset=3", 20, 3, false},
        {"Limit=5", 0xFFFFFFFFu, 0, false},
        {"fuzzymatch=True", 0xFFFFFFFFu, 0, false},
        {"fuzzymatch=1", 0xFFFFFFFFu, 0, false},
        {"fuzzymatch=true&fuzzymatch=false", 0xFFFFFFFFu, 0, true},
    };
    for (const Case& c : cases) {
        // The query is appended as raw text; the empty case leaves a bare trailing question mark,
        // which must give the defaults.
        const Http::Request request = requestWith(QStringLiteral("/studies?") + QString::fromUtf8(c.query));
        const QidoRequestProcessor processor(request);
        EXPECT_EQ(processor.getLimit(), c.limit) << c.query;
        EXPECT_EQ(processor.getOffset(), c.offset) << c.query;
        EXPECT_EQ(processor.getFuzzyMatching(), c.fuzzy) << c.query;
    }
}

TEST(QidoParameters, DatesAndDateRangesAreCheckedBeforeTheSearch)
{
    // Leap years are covered: 20240229 and 20000229 pass, 20230229 and 19000229 fail. So are
    // months and days out of range, year 0000, wrong lengths, separators and stray characters. A
    // range may leave either end open but not both, and each given end must be a full eight-digit
    // date.
    const struct {
        const char* value;
        bool valid;
    } cases[] = {
        {"20240131", true},   {"20240229", true},  {"20000229", true},  {"20230229", false},
        {"19000229", false},  {"20240230", false}, {"20241301", false}, {"20240100", false},
        {"00000101", false},  {"2024013", false},  {"202401311", false}, {"2024-01-31", false},
        {"2024013a", false},  {" 2024013", false}, {"20240101-20240331", true}, {"-20240331", true},
        {"20240101-", true},  {"-", false},        {"20240101-2024033", false}, {"1-2-3", false},
        // An empty key matches every date.
        {"", true},
    };
    for (const auto& c : cases) {
        // QUrlQuery does the percent-encoding, so each value reaches the processor as written in
        // the table.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("StudyDate"), QString::fromLatin1(c.value));
        QUrl url(QStringLiteral("/studies"));
        url.setQuery(query);
        // invalidParameter is empty when the query passes and otherwise holds text, printed with
        // the failing value.
        const QString invalid = QidoRequestProcessor(requestWith(url.toString())).invalidParameter();
        EXPECT_EQ(invalid.isEmpty(), c.valid) << c.value << ": " << invalid.toStdString();
    }
}

TEST(QidoParameters, IncludeFieldTags)
{
    // Tags may be given as eight hex digits, as a dotted path of tags whose last element is the
    // one returned, or as a keyword. A name that matches no attribute still takes a slot filled
    // with (FFFF,FFFF), so the vector keeps the request's order and length of six.
    const Http::Request request = requestWith(
        QStringLiteral("/studies?includefield=00100010&includefield=0020000d&includefield=00081199.00081155"
                       "&includefield=PatientID&includefield=NoSuchKeyword&includefield=ALL"));
    const QVector<DcmTag> tags = QidoRequestProcessor(request).getIncludefieldsTags();
    ASSERT_EQ(tags.size(), 6);
    EXPECT_EQ(DcmTagKey(tags[0]), DCM_PatientName);
    EXPECT_EQ(DcmTagKey(tags[1]), DCM_StudyInstanceUID);
    EXPECT_EQ(DcmTagKey(tags[2]), DCM_ReferencedSOPInstanceUID);
    EXPECT_EQ(DcmTagKey(tags[3]), DCM_PatientID);
    EXPECT_EQ(DcmTagKey(tags[4]), DcmTagKey(0xFFFF, 0xFFFF));
    EXPECT_EQ(DcmTagKey(tags[5]), DcmTagKey(0xFFFF, 0xFFFF));

    // "ALL" is not "all": it names no attribute either, and both are named
    // for the answer's warning.
    EXPECT_EQ(QidoRequestProcessor(request).unknownIncludeFields(),
              QStringList({QStringLiteral("NoSuchKeyword"), QStringLiteral("ALL")}));

    // Lowercase all expands into a full attribute set, more than 20 tags at the instance level,
    // and adds nothing to the unknown names.
    const Http::Request all = requestWith(QStringLiteral("/instances?includefield=PatientID&includefield=all"));
    EXPECT_GT(QidoRequestProcessor(all).getIncludefieldsTags().size(), 20);
    EXPECT_TRUE(QidoRequestProcessor(all).unknownIncludeFields().isEmpty());
}

TEST(QidoParameters, EncodedAmpersandStaysInItsValue)
{
    // The %26 must be decoded only after the query is split at literal ampersands; otherwise the
    // name would end at SMITH. The limit=2 that follows shows the split still happens.
    const Http::Request request = requestWith(QStringLiteral("/studies?PatientName=SMITH%26JONES&limit=2"));
    const QidoRequestProcessor processor(request);
    EXPECT_EQ(processor.getLimit(), 2u);
    EXPECT_EQ(processor.translateStudyAttributes().getParameter(PatientName).toString(),
              QStringLiteral("SMITH&JONES"));
}

TEST(QidoParameters, RetrieveUrlStartsFromTheHostHeader)
{
    Http::Request request = requestWith(QStringLiteral("/studies"));
    EXPECT_EQ(QidoRequestProcessor(request).retrieveURL(), QStringLiteral("http://127.0.0.1:8080"));
    request.headers.setHeader(QStringLiteral("host"), QStringLiteral("pacs.example:8010"));
    EXPECT_EQ(QidoRequestProcessor(request).retrieveURL(), QStringLiteral("http://pacs.example:8010"));
}

TEST(AccessCheck, RightNeededByMethodAndPath)
{
    struct Case
    {
        const char* method;
        const char* path;
        // Value getRightTypeForResource must return for the method and path.
        int right;
    };
    // GET or HEAD on the bare collection paths needs 1, and any other GET or HEAD path needs 2,
    // including a trailing slash, the root and a capitalised Studies. POST and a PUT under
    // workitems need 4, a PUT on studies or a DELETE gives 0, and OPTIONS gives -1. The method is
    // matched without regard to case (get), the path with case.
    const Case cases[] = {
        {"GET", "/studies", 1},
        {"get", "/studies/1.2/series", 1},
        {"HEAD", "/instances", 1},
        {"GET", "/studies/1.2", 2},
        {"HEAD", "/studies/1.2/metadata", 2},
        {"GET", "/workitems", 2},
        {"GET", "/studies/", 2},
        {"GET", "/", 2},
        {"GET", "/Studies", 2},
        {"POST", "/studies", 4},
        {"POST", "/workitems/1.2/cancelrequest", 4},
        {"PUT", "/workitems/1.2/state", 4},
        {"PUT", "/studies/1.2", 0},
        {"DELETE", "/studies", 0},
        {"OPTIONS", "/studies", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getRightTypeForResource(QString::fromUtf8(c.path), QString::fromUtf8(c.method)), c.right)
            << c.method << " " << c.path;
    }
}

TEST(PathUid, OnlyUidsPass)
{
    // Dot-separated digit groups pass, even a single group. An empty string, an empty group, a
    // trailing dot, wildcards, percent signs, quotes, letters and path-like segments are all
    // refused.
    for (const char* uid : {"1.2.840.10008.5.1.4.1.1.7", "1", "0.0"})
        EXPECT_TRUE(isUid(QString::fromUtf8(uid))) << uid;
    for (const char* bad : {"", "1.2.*", "1.2.%", "..", "1..2", "1.2.", "1.2'--", "../etc", "1.2.3a"})
        EXPECT_FALSE(isUid(QString::fromUtf8(bad))) << bad;
    // A 65-digit string is refused, so length alone can make an otherwise valid UID fail.
    EXPECT_FALSE(isUid(QString(65, QLatin1Char('1'))));
}

TEST(MetadataWriter, WritesOneValidJsonArray)
{
    // Two data sets with one attribute each. The loop writes none, one and then both, and the
    // output must parse as a JSON array with one element per data set, including the empty case.
    DcmDataset first;
    first.putAndInsertString(DCM_PatientName, "DOE^JOHN");
    DcmDataset second;
    second.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
    for (int count = 0; count <= 2; ++count) {
        QVector<DcmDataset*> datasets;
        if (count > 0)
            datasets.append(&first);
        if (count > 1)
            datasets.append(&second);
        QByteArray out;
        MetadataWriter::getMetadataInJSon(datasets, out);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << out.constData();
        ASSERT_TRUE(document.isArray());
        EXPECT_EQ(document.array().size(), count);
    }
    // Order is kept: the second element holds the second data set, whose Study Instance UID sits
    // under its uppercase hex tag with the text as the first entry of a Value array.
    QByteArray out;
    MetadataWriter::getMetadataInJSon({&first, &second}, out);
    const QJsonArray array = QJsonDocument::fromJson(out).array();
    EXPECT_EQ(array[1].toObject()[QStringLiteral("0020000D")].toObject()[QStringLiteral("Value")].toArray()[0],
              QStringLiteral("1.2.3"));
}

TEST(BulkDataJsonUri, PixelDataBecomesALinkFromTheGivenBase)
{
    DcmFileFormat file;
    DcmDataset* dataset = file.getDataset();
    // The expected link below is built from these three UIDs.
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.3");
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
    const Uint8 pixels[4] = {1, 2, 3, 4};
    dataset->putAndInsertUint8Array(DCM_PixelData, pixels, 4);
    // Overlay data with the same four bytes shows that only pixel data is turned into a link; the
    // overlay stays inline as base64 text.
    dataset->putAndInsertUint8Array(DCM_OverlayData, pixels, 4);
    BulkDataJsonUri format(dataset, QStringLiteral("http://pacs.example:8010"));
    std::ostringstream stream;
    ASSERT_TRUE(dataset->writeJson(stream, format).good());
    // writeJson writes the data set's members without enclosing braces, so they are added before
    // parsing.
    const QByteArray json = "{" + QByteArray::fromStdString(stream.str()) + "}";
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // The link is the given base, then studies, series and instances with their UIDs, then bulk
    // and the tag as eight lowercase hex digits.
    EXPECT_EQ(object[QStringLiteral("7FE00010")].toObject()[QStringLiteral("BulkDataURI")].toString(),
              QStringLiteral("http://pacs.example:8010/studies/1.2/series/1.2.3/instances/1.2.3.4/bulk/7fe00010"));
    EXPECT_TRUE(object[QStringLiteral("60003000")].toObject().contains(QStringLiteral("InlineBinary")));
}
