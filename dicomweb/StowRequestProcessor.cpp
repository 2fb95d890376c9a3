/*
 * Binds the shared negotiation to this request: the accepted type comes from the Accept header
 * lines with no query list, and the body's type comes from Content-Type.
 */
#include "dicomweb/StowRequestProcessor.h"

#include "http-server/Request.h"

StowRequestProcessor::StowRequestProcessor(const Http::Request& request)
    : RequestProcessor(request)
{
}

Wado::PayloadType StowRequestProcessor::selectAcceptType(bool& ok) const
{
    return RequestProcessor::selectAcceptType(QString(), acceptHeaderOf(request), ok);
}

Wado::PayloadType StowRequestProcessor::selectContentType(bool& ok) const
{
    return RequestProcessor::selectContentType(request.headers.getHeaderValue(Http::Headers::ContentType), ok);
}
