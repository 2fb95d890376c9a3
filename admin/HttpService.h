#pragma once

#include "core/IService.h"

#include <QString>

#include <memory>

namespace Http {
class Server;
}

// The administration service: one HTTP server on the administration port
// with the cookie guard, the body-size limit, the request log, the pages
// and the "/v2/" routes. The chain is built once, in the constructor.
class HttpService : public IService
{
public:
    HttpService();
    ~HttpService() override;

    // The folder of the administration pages; QUARVINE_ADMIN_PAGES_DIR
    // replaces it for a test installation.
    static QString pagesFolder();

protected:
    // Listens on the port of the settings; the argument is not used.
    bool startListener(unsigned port) override;
    void stopListener() override;

private:
    std::unique_ptr<Http::Server> m_server;
};
