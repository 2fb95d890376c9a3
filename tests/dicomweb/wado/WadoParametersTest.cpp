/*
 * Checks how the WADO-RS and WADO-URI request processors read query parameters and negotiate
 * response types, using requests built from a path with query and an optional Accept header.
 * Malformed, repeated or out-of-form values fall back to defaults instead of failing construction,
 * and frame lists parse all or nothing. Accept ranges are tried in order against the types given
 * to setDefaultAcceptType. The URI form maps its viewport and region parameters into its own order
 * and percentage rectangle.
 */
#include "dicomweb/wado/WadoRequestProcessor.h"
#include "dicomweb/wado/WadoUriRequestProcessor.h"
#include "http-server/Request.h"

#include <gtest/gtest.h>

namespace {

// The host is fixed, so only path and query matter. An empty accept string adds no Accept header
// at all, which the negotiation cases use.
Http::Request requestFor(const QString& pathAndQuery, const QString& accept = QStringLiteral("*/*"))
{
    Http::Request request;
    request.url = QUrl(QStringLiteral("http://host") + pathAndQuery);
    if (!accept.isEmpty())
        request.headers.addHeader(Http::Headers::Accept, accept);
    return request;
}

TEST(WadoRequestParameters, QueryValuesParseOrAreIgnored)
{
    struct Case
    {
        const char* query;
        unsigned quality;
        int annotation;
        int viewportWidth, viewportHeight, sourceY;
        float center, width;
        Wado::WindowFunction function;
    };
    using F = Wado::WindowFunction;
    // The defaults are quality 100, annotation 0, zero viewport and window -1/-1 with no function.
    // A repeated quality, a viewport of one or three values, a non-integer centre, a window
    // without a function and an upper-case function name all leave them in place.
    const Case cases[] = {
        {"", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?quality=abc", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?quality=-5", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?quality=500", 500, 0, 0, 0, 0, -1, -1, F::None},
        {"?quality=80&quality=x", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?viewport=512,256", 100, 0, 512, 256, 0, -1, -1, F::None},
        {"?viewport=512", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?viewport=1,2,3", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?viewport=a,b", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?viewport=512,,0,7,10,10", 100, 0, 512, 0, 7, -1, -1, F::None},
        {"?window=40,400,linear", 100, 0, 0, 0, 0, 40, 400, F::Linear},
        {"?window=40,400,sigmoid", 100, 0, 0, 0, 0, 40, 400, F::Sigmoid},
        {"?window=40.5,400,linear", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?window=40,400", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?window=40,,linear", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?window=40,400,LINEAR", 100, 0, 0, 0, 0, -1, -1, F::None},
        {"?annotation=technique", 100, 2, 0, 0, 0, -1, -1, F::None},
        {"?annotation=patient,technique", 100, 0, 0, 0, 0, -1, -1, F::None},
    };
    for (const Case& c : cases) {
        const Http::Request request = requestFor(QStringLiteral("/studies/1") + QString::fromLatin1(c.query));
        const WadoRequestProcessor processor(request);
        EXPECT_EQ(processor.getQuality(), c.quality) << c.query;
        EXPECT_EQ(int(processor.getAnnotation()), c.annotation) << c.query;
        const Wado::Viewport viewport = processor.getViewport();
        EXPECT_EQ(viewport.viewportWidth, c.viewportWidth) << c.query;
        EXPECT_EQ(viewport.viewportHeight, c.viewportHeight) << c.query;
        EXPECT_EQ(viewport.sourceY, c.sourceY) << c.query;
        EXPECT_DOUBLE_EQ(processor.getWindow().getCenter(), c.center) << c.query;
        EXPECT_DOUBLE_EQ(processor.getWindow().getWidth(), c.width) << c.query;
        EXPECT_EQ(processor.getFunction(), c.function) << c.query;
    }
    // A viewport with only sourceY set counts as non-empty, so emptiness looks beyond width and
    // height.
    EXPECT_FALSE(WadoRequestProcessor(requestFor("/?viewport=0,0,0,5,0,0")).getViewport().isEmpty());
    EXPECT_TRUE(WadoRequestProcessor(requestFor("/?viewport=0,0")).getViewport().isEmpty());
}

TEST(WadoRequestParameters, FrameListsAndNegotiation)
{
    // One non-numeric or empty item rejects the whole list. Order is kept, and zero or negative
    // numbers are not filtered at this step.
    EXPECT_EQ(WadoRequestProcessor::parseFrameQuery("1,2,x,,3"), QVector<int>());
    EXPECT_EQ(WadoRequestProcessor::parseFrameQuery("1,2,3"), QVector<int>({1, 2, 3}));
    EXPECT_EQ(WadoRequestProcessor::parseFrameQuery("3,1"), QVector<int>({3, 1}));
    EXPECT_EQ(WadoRequestProcessor::parseFrameQuery(""), QVector<int>());
    EXPECT_EQ(WadoRequestProcessor::parseFrameQuery("0,-1"), QVector<int>({0, -1}));

    bool ok = true;
    // The "accept" parameter counts without a header; no list at all means
    // any type; a list naming nothing offered is refused.
    const struct
    {
        const char* path;
        QString header;
        bool ok;
        const char* chosen;
    } cases[] = {
        {"/?accept=image/png", QString(), true, "image/png"},
        {"/", QString(), true, "image/jpeg"},
        {"/", "text/html", false, ""},
        {"/", "image/png;q=0, image/*;q=0.2", true, "image/jpeg"},
        {"/", "image/png;q=0, text/html", false, ""},
        {"/", "image/gif, image/*;q=0.5", true, "image/jpeg"},
    };
    for (const auto& c : cases) {
        const Http::Request request = requestFor(c.path, c.header);
        WadoRequestProcessor negotiated(request);
        negotiated.setDefaultAcceptType("image/jpeg", {"image/jpeg", "image/png"});
        const QString chosen = negotiated.selectAcceptType(ok).text();
        EXPECT_EQ(ok, c.ok) << c.path << " " << c.header.toStdString();
        if (c.ok)
            EXPECT_EQ(chosen, QString::fromLatin1(c.chosen)) << c.path << " " << c.header.toStdString();
    }

    // A list header keeps its order: the first acceptable range wins.
    const Http::Request listed = requestFor("/", "text/html, image/png, image/jpeg");
    WadoRequestProcessor processor(listed);
    processor.setDefaultAcceptType("image/jpeg", {"image/jpeg", "image/png"});
    EXPECT_EQ(processor.selectAcceptType(ok).text(), QStringLiteral("image/png"));
    EXPECT_TRUE(ok);
    const Http::Request ts =
        requestFor("/", "multipart/related; type=\"application/dicom\"; transfer-syntax=1.2.840.10008.1.2.4.90");
    WadoRequestProcessor dicom(ts);
    dicom.setDefaultAcceptType("application/dicom", {"application/dicom"});
    // The chosen type keeps its media-type parameters, so the requested transfer syntax reaches
    // the caller.
    EXPECT_EQ(dicom.selectAcceptType(ok).parameters.value("transfer-syntax"),
              QStringLiteral("1.2.840.10008.1.2.4.90"));
}

TEST(WadoUriParameters, QueryValues)
{
    const QString uids = QStringLiteral("/?requestType=WADO&studyUID=1.2&seriesUID=1.2.3&objectUID=1.2.3.4");
    {
        const WadoUriRequestProcessor p(requestFor(uids));
        EXPECT_EQ(p.getRequestType(), QStringLiteral("WADO"));
        EXPECT_EQ(p.getStudyUid(), QStringLiteral("1.2"));
        EXPECT_EQ(p.getObjectUid(), QStringLiteral("1.2.3.4"));
        EXPECT_FLOAT_EQ(p.getWindowCenter(), 0);
        EXPECT_FLOAT_EQ(p.getWindowWidth(), 0);
        EXPECT_TRUE(p.getRegion().isNull());
    }
    // The request type is matched with its exact case; "wado" leaves it empty.
    EXPECT_TRUE(WadoUriRequestProcessor(requestFor("/?requestType=wado")).getRequestType().isEmpty());
    const WadoUriRequestProcessor viewport(requestFor(uids + "&viewport=300,200"));
    // The first viewport value is rows and the second is columns, stored at indexes 1 and 0.
    EXPECT_EQ(viewport.getViewport()[0], 200) << "columns";
    EXPECT_EQ(viewport.getViewport()[1], 300) << "rows";
    // A non-numeric value becomes 0 instead of rejecting the whole viewport.
    EXPECT_EQ(WadoUriRequestProcessor(requestFor(uids + "&viewport=300,abc")).getViewport()[1], 0);
    // Region fractions become percentages: 0.1, 0.2, 0.5 and 0.8 give corners (10, 20) and (50,
    // 80).
    EXPECT_EQ(WadoUriRequestProcessor(requestFor(uids + "&region=0.1,0.2,0.5,0.8")).getRegion(),
              QRect(QPoint(10, 20), QPoint(50, 80)));
    // A left edge past the right edge, or any value above 1, gives a null region.
    EXPECT_TRUE(WadoUriRequestProcessor(requestFor(uids + "&region=0.5,0.2,0.1,0.8")).getRegion().isNull());
    EXPECT_TRUE(WadoUriRequestProcessor(requestFor(uids + "&region=0.1,0.2,0.5,1.8")).getRegion().isNull());
    // Setting only the centre leaves the width at 0.
    EXPECT_FLOAT_EQ(WadoUriRequestProcessor(requestFor(uids + "&windowCenter=40")).getWindowWidth(), 0);
    EXPECT_FLOAT_EQ(WadoUriRequestProcessor(requestFor(uids + "&windowCenter=40")).getWindowCenter(), 40);
    EXPECT_EQ(WadoUriRequestProcessor(requestFor(uids + "&frameNumber=2")).getFrameNumber(), 2u);
    // A non-numeric quality keeps the default of 100.
    EXPECT_EQ(WadoUriRequestProcessor(requestFor(uids + "&quality=x")).getQuality(), 100u);
}

} // namespace
