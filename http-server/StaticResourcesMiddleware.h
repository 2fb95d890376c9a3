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

class FileDescriptor;

// Serves the files below one folder: a folder's index page, the media type
// and modification time of each file, and byte ranges. Nothing outside the
// folder is ever opened, whatever the encoding of the path or the links in
// the folder.
//
// A file is opened resolved by the kernel beneath the folder (links that
// stay inside are followed) and its size and times are read from that
// descriptor. The media type and date texts are kept per path while the
// file's identity, size and times stay the same, and so are the bytes of a
// small file that has not changed lately: a request for it then costs one
// stat of its path instead of an open, a read and a close. A stat that finds
// another file there, or the same one changed or gone, sends the request
// down the opening path with its checks, so every change on disk is seen by
// the next request and a link that now leads out of the folder is refused.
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
        timespec changed{};
        QString contentType;
        QString lastModified;
        // The file's bytes, when `whole`.
        bool whole = false;
        QByteArray content;
    };
    // A descriptor of `relative` below the folder, and its status; -1 with
    // errno set when it cannot be opened (EXDEV when it leads outside).
    int openBelowRoot(const QString& relative, struct stat& status) const;
    bool sendOpened(const Request& request, Response& response, int descriptor, const struct stat& status,
                    const QString& relative);
    // Answers from the kept bytes of `relative` when a stat finds the same
    // file unchanged; false, with nothing sent, otherwise.
    bool sendKept(const Request& request, Response& response, const QString& relative);
    // The answer for a file, its bytes read from `file` unless kept (null
    // then); a large file's body takes the descriptor.
    bool answer(const Request& request, Response& response, const FileFacts& known, const QString& relative,
                FileDescriptor* file);
    FileFacts factsOf(int descriptor, const struct stat& status, const QString& relative);

    QString root;
    QString canonicalRoot;
    int rootDescriptor = -1;
    QMimeDatabase mimeDatabase;
    // Guards `facts` and `keptBytes`; worker threads call processRequest at
    // once.
    std::shared_mutex factsLock;
    QHash<QString, FileFacts> facts;
    qint64 keptBytes = 0;
};

// The media type to answer with, out of `offered` (preferred first), for a
// client that accepts `accepted`; empty when none is acceptable.
QString getAcceptedType(const QStringList& accepted, const QStringList& offered);

} // namespace Http
