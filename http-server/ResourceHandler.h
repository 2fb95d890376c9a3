#pragma once

#include "http-server/Middleware.h"
#include "http-server/Request.h"
#include "http-server/Response.h"
#include "http-server/RouteMatch.h"

#include <QMap>
#include <QStringList>

#include <functional>

namespace Http {

// The router of one path pattern: a handler per method name. A request whose
// fully decoded path matches and whose method has a handler is answered
// here. When the whole path matches but the method has none, a 405 listing
// the methods it has is parked for the end of the chain; HEAD falls back to
// the GET handler and answers its headers only.
template <typename Params>
class ResourceHandler : public RequestMiddleware
{
public:
    using Handler = std::function<ResponseData(const Request&, const Params&)>;

    explicit ResourceHandler(const QString& pattern)
        : m_pattern(pattern)
    {
    }

    // `work` says where the handler runs (see Work).
    ResourceHandler& get(const Handler& handler, Work work = Work::Quick)
    {
        return on(QStringLiteral("GET"), handler, work);
    }
    ResourceHandler& post(const Handler& handler, Work work = Work::Quick)
    {
        return on(QStringLiteral("POST"), handler, work);
    }
    ResourceHandler& put(const Handler& handler, Work work = Work::Quick)
    {
        return on(QStringLiteral("PUT"), handler, work);
    }
    ResourceHandler& del(const Handler& handler, Work work = Work::Quick)
    {
        return on(QStringLiteral("DELETE"), handler, work);
    }
    ResourceHandler& on(const QString& method, const Handler& handler, Work work = Work::Quick)
    {
        m_handlers.insert(method, Entry{handler, work});
        return *this;
    }

    MiddlewareResult processRequest(const Request& request, Response& response) override
    {
        Params params;
        // Segments are cut on the path as sent and decoded afterwards, so an
        // encoded "/" stays inside the value it belongs to.
        const int match = matches(m_pattern, request.url.path(QUrl::FullyEncoded), params);
        if (match == NoMatch)
            return MiddlewareResult();
        for (auto it = params.begin(); it != params.end(); ++it)
            *it = QUrl::fromPercentEncoding(it->toUtf8());
        auto handler = m_handlers.constFind(request.method);
        if (handler == m_handlers.constEnd() && request.method == QLatin1String("HEAD"))
            handler = m_handlers.constFind(QStringLiteral("GET"));
        if (handler != m_handlers.constEnd()) {
            if (handler->work != Work::Quick) {
                // The connection reuses its request for the next one: the
                // work keeps its own copy.
                response.sendLater(handler->work,
                                   [run = handler->run, request, params] { return run(request, params); });
                return MiddlewareResult::Handled;
            }
            ResponseData answer = handler->run(request, params);
            response.send(answer);
            return MiddlewareResult::Handled;
        }
        if (match == WholeMatch) {
            auto notAllowed = std::make_unique<ResponseData>();
            notAllowed->code = MethodNotAllowed;
            for (auto it = m_handlers.constBegin(); it != m_handlers.constEnd(); ++it)
                notAllowed->headers.addHeader(QStringLiteral("Allow"), it.key());
            response.setDefaultResponse(std::move(notAllowed));
        }
        return MiddlewareResult();
    }

private:
    struct Entry
    {
        Handler run;
        Work work;
    };
    const QString m_pattern;
    QMap<QString, Entry> m_handlers;
};

} // namespace Http
