#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <memory>

// The HTTP form of an event: a request, an operation and a body.
class HttpContext
{
public:
    enum OperationType : unsigned char { Head = 0, Get = 1, Post = 2, Put = 3, Delete = 4 };

    HttpContext();
    HttpContext(const QNetworkRequest& request, OperationType operation, QByteArray body);
    HttpContext(const HttpContext& other);
    HttpContext(HttpContext&& other) noexcept;
    HttpContext& operator=(const HttpContext& other);
    HttpContext& operator=(HttpContext&& other) noexcept;
    ~HttpContext();

    // Null only in a moved-from context.
    const QNetworkRequest* request() const { return m_request.get(); }
    OperationType operation() const { return m_operation; }
    QByteArray body() const { return m_body; }

private:
    std::unique_ptr<QNetworkRequest> m_request;
    OperationType m_operation = Post;
    QByteArray m_body;
};
