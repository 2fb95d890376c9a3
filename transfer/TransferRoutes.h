#pragma once

namespace Http {
class Server;
}

// Appends the routers of "/v2/archiver" and "/v2/receiver" to the server's
// request stage; the administration API calls it behind its session guard.
void addTransferMiddlewares(Http::Server* server);
