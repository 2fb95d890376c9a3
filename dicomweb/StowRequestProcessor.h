#pragma once

#include "dicomweb/RequestProcessor.h"

// The STOW-RS and UPS-RS form of the negotiation: it reads the request's
// Accept and Content-Type headers only.
class StowRequestProcessor : public RequestProcessor
{
public:
    explicit StowRequestProcessor(const Http::Request& request);

    Wado::PayloadType selectAcceptType(bool& ok) const;
    Wado::PayloadType selectContentType(bool& ok) const;
};
