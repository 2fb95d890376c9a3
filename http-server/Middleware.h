#pragma once

namespace Http {

struct Request;
class Response;

// What a middleware tells the chain. A default result passes the request on;
// handled ends the stage; aborted ends it and, in the headers stage, makes
// the request bodiless.
class MiddlewareResult
{
public:
    static const MiddlewareResult Aborted;
    static const MiddlewareResult Handled;

    MiddlewareResult aborted() const { return MiddlewareResult(true, m_handled); }
    MiddlewareResult handled() const { return MiddlewareResult(m_aborted, true); }
    bool isAborted() const { return m_aborted; }
    bool isHandled() const { return m_handled; }

    MiddlewareResult() = default;

private:
    MiddlewareResult(bool aborted, bool handled)
        : m_aborted(aborted)
        , m_handled(handled)
    {
    }
    bool m_aborted = false;
    bool m_handled = false;
};

// Runs when a request's header block is complete; the body is still empty.
// Middlewares are shared by every worker thread and called concurrently.
class HeadersMiddleware
{
public:
    virtual MiddlewareResult processHeaders(const Request& request, Response& response) = 0;
    virtual ~HeadersMiddleware() = default;
};

// Runs when the whole request, body included, has arrived.
class RequestMiddleware
{
public:
    virtual MiddlewareResult processRequest(const Request& request, Response& response) = 0;
    virtual ~RequestMiddleware() = default;
};

// Takes part in both stages; it is added to each stage's list separately.
class Middleware : public HeadersMiddleware, public RequestMiddleware
{
};

} // namespace Http
