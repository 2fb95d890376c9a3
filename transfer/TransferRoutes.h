#pragma once

namespace Http {
class Server;
}

// Appends the routers of "/v2/archiver", "/v2/receiver" and "/v2/sender" to the server's
// request stage; the administration API calls it behind its session guard.
void addTransferMiddlewares(Http::Server* server);
