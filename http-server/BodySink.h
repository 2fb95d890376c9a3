#pragma once

#include <QtGlobal>

namespace Http {

// Takes a request body as it arrives, in place of Request::body: a handler
// whose bodies are large hands them to their destination piece by piece
// instead of holding them whole in memory. Called on the connection's
// thread only. A sink that cannot use what it gets keeps the failure for
// the handler to answer; the connection reads the body on regardless.
class BodySink
{
public:
    virtual ~BodySink() = default;
    virtual void write(const char* data, qint64 size) = 0;
};

} // namespace Http
