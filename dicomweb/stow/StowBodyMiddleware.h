#pragma once

#include "http-server/Middleware.h"

// Lets a STOW-RS multipart request write its parts into files of the
// temporary folder while the body arrives, instead of holding the whole body
// in memory and writing each part out afterwards. Only for clients that may
// store: a refused request is read into memory and answered as before.
class StowBodyMiddleware : public Http::HeadersMiddleware
{
public:
    Http::MiddlewareResult processHeaders(const Http::Request& request, Http::Response& response) override;
};
