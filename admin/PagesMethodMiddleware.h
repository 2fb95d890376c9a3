#pragma once

#include "http-server/Middleware.h"

// The administration pages are only read: a request for a path outside
// "/v2" with another method than GET or HEAD gets 405 from its head, before
// any body is read.
class PagesMethodMiddleware : public Http::HeadersMiddleware
{
public:
    Http::MiddlewareResult processHeaders(const Http::Request& request, Http::Response& response) override;
};
