#pragma once

#include "http-server/Request.h"
#include "http-server/ResponseData.h"
#include "transfer/TransferParams.h"

// Handlers of "/v2/sender": send a stored study or series to a peer, follow
// the upload, remove the session.
class SenderRequestProcessor
{
public:
    static Http::ResponseData createSenderSession(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData getSenderSessionStatus(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData removeSenderSessionStatus(const Http::Request& request, const TransferParams& params);
};
