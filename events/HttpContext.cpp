/*
 * The request is owned through unique_ptr. A copy makes a deep copy of the request, while a move
 * leaves the source with a null request, Post and an empty body.
 */
#include "events/HttpContext.h"

HttpContext::HttpContext() : m_request(std::make_unique<QNetworkRequest>()) {}

HttpContext::HttpContext(const QNetworkRequest& request, OperationType operation, QByteArray body)
    : m_request(std::make_unique<QNetworkRequest>(request)), m_operation(operation), m_body(std::move(body))
{
}

// A moved-from source copies as a null request, not as a default one.
HttpContext::HttpContext(const HttpContext& other)
    : m_request(other.m_request ? std::make_unique<QNetworkRequest>(*other.m_request) : nullptr),
      m_operation(other.m_operation),
      m_body(other.m_body)
{
}

HttpContext::HttpContext(HttpContext&& other) noexcept
    : m_request(std::move(other.m_request)), m_operation(other.m_operation), m_body(std::move(other.m_body))
{
    // The source is reset to the default operation, so its state after a move is known.
    other.m_operation = Post;
    other.m_body.clear();
}

HttpContext& HttpContext::operator=(const HttpContext& other)
{
    if (this != &other) {
        m_request = other.m_request ? std::make_unique<QNetworkRequest>(*other.m_request) : nullptr;
        m_operation = other.m_operation;
        m_body = other.m_body;
    }
    return *this;
}

HttpContext& HttpContext::operator=(HttpContext&& other) noexcept
{
    // Without this guard, a self-move would clear the object's own body.
    if (this != &other) {
        m_request = std::move(other.m_request);
        m_operation = other.m_operation;
        m_body = std::move(other.m_body);
        other.m_operation = Post;
        other.m_body.clear();
    }
    return *this;
}

HttpContext::~HttpContext() = default;
