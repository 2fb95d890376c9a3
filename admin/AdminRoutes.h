#pragma once

namespace Http {
class Server;
}

// Appends one router per path pattern of the administration API to the
// server's request stage, in the order that decides which router answers.
void addHttpMiddlewares(Http::Server* server);
