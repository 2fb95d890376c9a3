#pragma once

#include "http-server/Request.h"
#include "http-server/ResponseData.h"
#include "transfer/TransferParams.h"

// Handlers of "/v2/receiver", through which a peer imports files: open a
// session, send files whole or in chunks, commit them into the archive, read
// the results page by page, close the session.
class ReceiverRequestProcessor
{
public:
    static Http::ResponseData createImportSession(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData receiveDicomFiles(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData getImportSessionResults(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData closeImportSession(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData commitDicomFiles(const Http::Request& request, const TransferParams& params);
};
