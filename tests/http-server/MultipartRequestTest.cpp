// Splitting multipart/related request bodies as real DICOMweb clients write
// them: CRLF or bare LF, quoted or bare boundaries, preamble and epilogue,
// parts with and without their own length.
#include "http-server/MultipartRequest.h"
#include "http-server/Request.h"

#include <gtest/gtest.h>

using namespace Http;

namespace {
// Content-Length is set to the body's exact size, as a client would send it.
Request multipart(const QString& contentType, const QByteArray& body)
{
    Request request;
    request.headers.addHeader(Headers::ContentType, contentType);
    request.headers.addHeader(Headers::ContentLength, QString::number(body.size()));
    request.body = body;
    return request;
}

// The usual Content-Type of these cases: boundary XyZ quoted, with a type parameter.
const QString quotedXyz = QStringLiteral("multipart/related; type=\"application/dicom\"; boundary=\"XyZ\"");
} // namespace

TEST(HttpMultipartRequest, SplitsBodiesIntoTheirParts)
{
    struct Case
    {
        const char* name;
        QString contentType;
        QByteArray body;
        QList<QByteArray> data;
    };
    // Fifteen bytes with a leading NUL and a line that looks like a delimiter, passed with their
    // length so the NUL is kept.
    const QByteArray binary("\x00\r\n--XyZ-not\r\n\xff", 15);
    // An empty data list means no parts are expected, as for another media type, a missing
    // boundary or a body cut off inside the first part's headers.
    const Case cases[] = {
        {"LF line ends with lengths", quotedXyz,
         "--XyZ\nContent-Type: application/dicom\nContent-Length: 4\n\nDICM\n--XyZ--\n", {"DICM"}},
        // Binary data may end in a CR: in a body of bare LF line ends it is
        // data; in a CRLF body only the CR of the delimiter's own line end goes.
        {"LF line ends, data ending in CR", quotedXyz,
         "preamble\n--XyZ\nContent-Type: application/dicom\n\nab\r\n--XyZ\n\ncd\r\r\n--XyZ--\n", {"ab\r", "cd\r\r"}},
        {"CRLF line ends, data ending in CR", quotedXyz, "--XyZ\r\n\r\nab\r\r\n--XyZ--\r\n", {"ab\r"}},
        {"CRLF line ends, no lengths", quotedXyz,
         "--XyZ\r\nContent-Type: application/dicom\r\n\r\nabc\r\n--XyZ\r\nContent-Type: application/dicom\r\n\r\n"
         "defg\r\n--XyZ--\r\n",
         {"abc", "defg"}},
        {"bare boundary", QStringLiteral("multipart/related; boundary=XyZ; type=application/dicom"),
         "--XyZ\r\n\r\nabc\r\n--XyZ--", {"abc"}},
        {"media type in other case", QStringLiteral("Multipart/Related; BOUNDARY=\"XyZ\""),
         "--XyZ\r\n\r\nabc\r\n--XyZ--", {"abc"}},
        {"preamble and epilogue", quotedXyz,
         "This is a preamble\r\n--XyZ\r\n\r\nabc\r\n--XyZ--\r\nepilogue --XyZ\r\n\r\nnot a part", {"abc"}},
        {"data holding the boundary text without its line end", quotedXyz,
         "--XyZ\r\n\r\nx--XyZ--y\r\nz--XyZ\r\n--XyZ--", {"x--XyZ--y\r\nz--XyZ"}},
        {"data ending in line ends keeps them", quotedXyz, "--XyZ\r\n\r\nabc\r\n\r\n\r\n--XyZ--", {"abc\r\n\r\n"}},
        {"binary data with a delimiter-like line, declared length", quotedXyz,
         "--XyZ\r\nContent-Length: 15\r\n\r\n" + binary + "\r\n--XyZ--", {binary}},
        {"empty parts", quotedXyz, "--XyZ\r\n\r\n\r\n--XyZ\r\n\r\n--XyZ\r\nContent-Type: a/b\r\n--XyZ--",
         {"", "", ""}},
        {"boundary with padding after it", quotedXyz, "--XyZ  \r\n\r\nabc\r\n--XyZ--", {"abc"}},
        {"longer boundary is not ours", quotedXyz, "--XyZ\r\n\r\nabc\r\n--XyZW\r\nmore\r\n--XyZ--",
         {"abc\r\n--XyZW\r\nmore"}},
        {"cut off inside the second part", quotedXyz,
         "--XyZ\r\nContent-Length: 3\r\n\r\nabc\r\n--XyZ\r\nContent-Length: 10\r\n\r\ndef", {"abc"}},
        {"cut off inside the first part's headers", quotedXyz, "--XyZ\r\nContent-Type: appl", {}},
        {"not multipart/related", QStringLiteral("multipart/mixed; boundary=XyZ"), "--XyZ\r\n\r\nabc\r\n--XyZ--", {}},
        {"no boundary", QStringLiteral("multipart/related; type=application/dicom"), "--XyZ\r\n\r\nabc\r\n--XyZ--",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Request request = multipart(c.contentType, c.body);
        // Both modes must give the same bytes; they may differ only in where those bytes live.
        for (const PartData mode : {PartData::Copied, PartData::Referenced}) {
            SCOPED_TRACE(mode == PartData::Copied ? "copied" : "referenced");
            const QVector<Part> parts = parseMultipartRequest(request, mode);
            ASSERT_EQ(parts.size(), c.data.size());
            for (int i = 0; i < parts.size(); ++i) {
                EXPECT_EQ(parts[i].data, c.data[i]) << "part " << i;
                EXPECT_EQ(parts[i].boundary, QStringLiteral("XyZ"));
                // In-memory splitting never writes part files.
                EXPECT_TRUE(parts[i].filePath.isEmpty());
                // A view lies inside the body; a copy never does.
                const char* at = parts[i].data.constData();
                // Empty parts are left out, since the pointer of empty data says nothing about
                // where it lives.
                const bool inBody = !parts[i].data.isEmpty() && at >= request.body.constData()
                                    && at + parts[i].data.size() <= request.body.constData() + request.body.size();
                EXPECT_EQ(inBody, mode == PartData::Referenced && !parts[i].data.isEmpty()) << "part " << i;
            }
        }
    }
}

TEST(HttpMultipartRequest, PartHeadersAreReadWithoutBlanks)
{
    // The value of Content-Type comes back with the blank after ';' dropped, and a header with an
    // empty value is not kept.
    const QVector<Part> parts = parseMultipartRequest(multipart(
        quotedXyz, "--XyZ\r\nContent-Type: application/dicom; transfer-syntax=1.2.840.10008.1.2.1\r\n"
                   "Content-Length: 4\r\nX-Empty:\r\n\r\nDICM\r\n--XyZ--\r\n"));
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].headers.getHeaderValue(Headers::ContentType),
              QStringLiteral("application/dicom;transfer-syntax=1.2.840.10008.1.2.1"));
    EXPECT_EQ(parts[0].headers.getHeaderValue(Headers::ContentLength), QStringLiteral("4"));
    // Looked up in lower case, while the body writes X-Empty.
    EXPECT_TRUE(parts[0].headers.getHeaderValues(QStringLiteral("x-empty")).isEmpty());
}

TEST(HttpMultipartRequest, ChunkedBodiesWithoutLengthAreSplitToo)
{
    // No Content-Length header, as after a chunked upload; the splitter must work from the body
    // alone.
    Request request;
    request.headers.addHeader(Headers::ContentType, quotedXyz);
    request.body = "--XyZ\r\n\r\nabc\r\n--XyZ--";
    ASSERT_EQ(parseMultipartRequest(request).size(), 1);
}
