#pragma once

#include "http-server/Request.h"
#include "http-server/ResponseData.h"
#include "transfer/TransferParams.h"

// Handlers of "/v2/archiver": pack a study or series into a zip archive,
// follow the packing, download the archive whole or in byte ranges, remove
// the session with its archive.
class ArchiverRequestProcessor
{
public:
    static Http::ResponseData createArchiverSession(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData getAllArchiverSessions(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData getArchiverSessionStatus(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData closeArchiverSession(const Http::Request& request, const TransferParams& params);
    static Http::ResponseData getArchiverResult(const Http::Request& request, const TransferParams& params);
};
