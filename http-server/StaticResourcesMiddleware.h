#pragma once

#include "http-server/Middleware.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <QStringList>

namespace Http {

// Serves the files below one folder: a folder's index page, the media type
// and modification time of each file, and byte ranges. Nothing outside the
// folder is ever opened, whatever the encoding of the path or the links in
// the folder.
class StaticResourcesMiddleware : public RequestMiddleware
{
public:
    explicit StaticResourcesMiddleware(QString root);

    // Handled when an answer was sent; passes on when no file fits the path.
    MiddlewareResult processRequest(const Request& request, Response& response) override;
    // Sends the file, a range of it or a range error; false, with nothing
    // sent, when the file cannot be opened. `canonical` is the file's
    // resolveUnderRoot: empty, nothing is sent.
    bool sendFile(const Request& request, Response& response, const QFileInfo& file, const QString& canonical);

protected:
    // The file's canonical path when it lies under the root, else empty.
    QString resolveUnderRoot(const QFileInfo& file) const;

private:
    QString root;
    QString canonicalRoot;
    QMimeDatabase mimeDatabase;
};

// The media type to answer with, out of `offered` (preferred first), for a
// client that accepts `accepted`; empty when none is acceptable.
QString getAcceptedType(const QStringList& accepted, const QStringList& offered);

} // namespace Http
