#pragma once

#include "core/IService.h"

#include <QtGlobal>

namespace Http {
class Server;
}

// The DICOMweb port: QIDO-RS, STOW-RS, UPS-RS, WADO-RS and WADO-URI over
// plain HTTP. The access check runs first, on the request head, then the
// request log, the route table and the not-found answer; the routes are
// built once, here.
class WadoRsService : public IService
{
public:
    WadoRsService();
    ~WadoRsService() override;

    // The largest request body the port reads; a longer declared body is
    // answered 413 before it is read, a chunked one as it passes the limit.
    static const qint64 maxRequestBodyBytes;

protected:
    bool startListener(unsigned port) override;
    void stopListener() override;

private:
    Http::Server* server;
};
