#pragma once

#include "http-server/StaticResourcesMiddleware.h"

// The administration pages: every path outside "/v2" is served from the
// pages folder, and a path that names nothing there gets "index.html" (the
// pages route in the browser).
class PacsStaticResourcesMiddleware : public Http::StaticResourcesMiddleware
{
public:
    explicit PacsStaticResourcesMiddleware(QString root);
    Http::MiddlewareResult processRequest(const Http::Request& request, Http::Response& response) override;
};
