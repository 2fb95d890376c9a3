#pragma once

#include "http-server/Middleware.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QString>
#include <QStringList>

#include <shared_mutex>

#include <sys/stat.h>

namespace Http {

// Serves the files below one folder: a folder's index page, the media type
// and modification time of each file, and byte ranges. Nothing outside the
// folder is ever opened, whatever the encoding of the path or the links in
// the folder.
//
// Every request opens its file once, resolved by the kernel beneath the
// folder (links that stay inside are followed), and reads its size and time
// from that descriptor, so a file changed or removed on disk is seen by the
// next request. The media type and date texts are kept per path while the
// file's identity, size and time stay the same.
class StaticResourcesMiddleware : public RequestMiddleware
{
public:
    explicit StaticResourcesMiddleware(QString root);
    ~StaticResourcesMiddleware() override;
    StaticResourcesMiddleware(const StaticResourcesMiddleware&) = delete;
    StaticResourcesMiddleware& operator=(const StaticResourcesMiddleware&) = delete;

    // Handled when an answer was sent; passes on when no file fits the path.
    MiddlewareResult processRequest(const Request& request, Response& response) override;

protected:
    // What `serve` did with a path.
    enum class Served { Sent, Missing, Passed };
    // processRequest for a decoded URL path; Missing when nothing of that
    // name exists below the folder (the path was neither refused nor
    // answered).
    Served serve(const Request& request, Response& response, const QString& decodedPath);
    // Sends the regular file at `relative` (a clean path inside the folder),
    // a range of it or a range error; false, with nothing sent, when it
    // cannot be opened or leads outside the folder.
    bool sendFile(const Request& request, Response& response, const QString& relative);

private:
    struct FileFacts
    {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        timespec modified{};
        QString contentType;
        QString lastModified;
    };
    // A descriptor of `relative` below the folder, and its status; -1 with
    // errno set when it cannot be opened (EXDEV when it leads outside).
    int openBelowRoot(const QString& relative, struct stat& status) const;
    bool sendOpened(const Request& request, Response& response, int descriptor, const struct stat& status,
                    const QString& relative);
    FileFacts factsOf(int descriptor, const struct stat& status, const QString& relative);

    QString root;
    QString canonicalRoot;
    int rootDescriptor = -1;
    QMimeDatabase mimeDatabase;
    // Guards `facts`; worker threads call processRequest at once.
    std::shared_mutex factsLock;
    QHash<QString, FileFacts> facts;
};

// The media type to answer with, out of `offered` (preferred first), for a
// client that accepts `accepted`; empty when none is acceptable.
QString getAcceptedType(const QStringList& accepted, const QStringList& offered);

} // namespace Http
