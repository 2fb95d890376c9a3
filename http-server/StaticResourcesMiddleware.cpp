#include "http-server/StaticResourcesMiddleware.h"

#include "http-server/FileDescriptor.h"
#include "http-server/Preconditions.h"
#include "http-server/Range.h"
#include "http-server/Request.h"
#include "http-server/Response.h"

#include <QDateTime>
#include <QDir>

#include <memory>
#include <mutex>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace Http {

namespace {
// Files up to this size are read into the answer; larger ones are sent from
// the file as the socket takes them.
constexpr qint64 SmallFile = 64 * 1024;
constexpr int MaxKnownFiles = 4096;
// The most bytes of small files kept for all paths together.
constexpr qint64 MaxKeptBytes = 16 << 20;
// A file changed this recently is not kept: file times are coarser than the
// writes, so a change right after our read could leave its size and times
// as they were.
constexpr time_t UnchangedSeconds = 2;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool changedLately(const struct stat& status)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return status.st_ctim.tv_sec + UnchangedSeconds > now.tv_sec;
}

void sendStatus(Response& response, Code code, const Headers& headers = Headers())
{
    ResponseBody empty;
    response.send(code, headers, empty);
}
} // namespace

StaticResourcesMiddleware::StaticResourcesMiddleware(QString root)
    : root(std::move(root))
    , canonicalRoot(QFileInfo(this->root).canonicalFilePath())
{
    if (!canonicalRoot.isEmpty())
        rootDescriptor = ::open(QFile::encodeName(canonicalRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

StaticResourcesMiddleware::~StaticResourcesMiddleware()
{
    if (rootDescriptor >= 0)
        ::close(rootDescriptor);
}

int StaticResourcesMiddleware::openBelowRoot(const QString& relative, struct stat& status) const
{
    if (rootDescriptor < 0) {
        errno = ENOENT;
        return -1;
    }
    // Not blocking: a pipe in the folder must not hold the worker.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const QByteArray name = QFile::encodeName(relative.isEmpty() ? QStringLiteral(".") : relative);
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int descriptor = int(::syscall(SYS_openat2, rootDescriptor, name.constData(), &how, sizeof how));
    // The kernel refuses absolute links even when they point back inside
    // (EXDEV), and older kernels or sandboxes lack the call: those paths
    // take the canonical path and compare it with the folder's.
    if (descriptor < 0 && (errno == EXDEV || errno == ENOSYS || errno == EPERM)) {
        const QString canonical = QFileInfo(root + QLatin1Char('/') + relative).canonicalFilePath();
        if (canonical.isEmpty()) {
            errno = ENOENT;
            return -1;
        }
        if (canonical != canonicalRoot && !canonical.startsWith(canonicalRoot + QLatin1Char('/'))) {
            errno = EXDEV;
            return -1;
        }
        descriptor = ::open(QFile::encodeName(canonical).constData(), flags);
    }
    if (descriptor < 0)
        return -1;
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

MiddlewareResult StaticResourcesMiddleware::processRequest(const Request& request, Response& response)
{
    const QString path = request.url.path(QUrl::FullyDecoded);
    return serve(request, response, path) == Served::Sent ? MiddlewareResult::Handled : MiddlewareResult();
}

StaticResourcesMiddleware::Served StaticResourcesMiddleware::serve(const Request& request, Response& response,
                                                                   const QString& decodedPath)
{
    const QString path = QDir::fromNativeSeparators(decodedPath);
    // A decoded NUL would cut the name short in the file system's calls.
    if (path.contains(QChar(0))) {
        sendStatus(response, Forbidden);
        return Served::Sent;
    }
    int depth = 0;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        depth += segment == QLatin1String("..") ? -1 : 1;
        if (depth < 0) {
            sendStatus(response, Forbidden);
            return Served::Sent;
        }
    }
    QString relative = QDir::cleanPath(QLatin1Char('/') + path);
    relative.remove(0, 1);
    if (sendKept(request, response, relative))
        return Served::Sent;

    struct stat status;
    const int descriptor = openBelowRoot(relative, status);
    if (descriptor < 0) {
        // A link inside the folder may still point out of it.
        if (errno == EXDEV) {
            sendStatus(response, Forbidden);
            return Served::Sent;
        }
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG ? Served::Missing
                                                                                               : Served::Passed;
    }
    if (S_ISREG(status.st_mode))
        return sendOpened(request, response, descriptor, status, relative) ? Served::Sent : Served::Passed;
    ::close(descriptor);
    if (!S_ISDIR(status.st_mode))
        return Served::Passed;
    const QString folder = relative.isEmpty() ? QString() : relative + QLatin1Char('/');
    for (const QString& index : {QStringLiteral("index.html"), QStringLiteral("index.htm")}) {
        if (sendFile(request, response, folder + index))
            return Served::Sent;
    }
    return Served::Passed;
}

bool StaticResourcesMiddleware::sendFile(const Request& request, Response& response, const QString& relative)
{
    if (sendKept(request, response, relative))
        return true;
    struct stat status;
    const int descriptor = openBelowRoot(relative, status);
    if (descriptor < 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    return sendOpened(request, response, descriptor, status, relative);
}

namespace {
bool sameFile(const struct stat& status, dev_t device, ino_t inode, qint64 size, const timespec& modified,
              const timespec& changed)
{
    return device == status.st_dev && inode == status.st_ino && size == status.st_size
           && sameTime(modified, status.st_mtim) && sameTime(changed, status.st_ctim);
}
} // namespace

bool StaticResourcesMiddleware::sendKept(const Request& request, Response& response, const QString& relative)
{
    if (rootDescriptor < 0 || relative.isEmpty())
        return false;
    FileFacts known;
    {
        std::shared_lock<std::shared_mutex> reading(factsLock);
        const auto found = facts.constFind(relative);
        if (found == facts.constEnd() || !found->whole)
            return false;
        known = *found;
    }
    // The path is looked up as the client names it; a link on it that now
    // leads elsewhere finds another file, which takes the opening path.
    struct stat status;
    if (::fstatat(rootDescriptor, QFile::encodeName(relative).constData(), &status, 0) != 0
        || !S_ISREG(status.st_mode)
        || !sameFile(status, known.device, known.inode, known.size, known.modified, known.changed))
        return false;
    return answer(request, response, known, relative, nullptr);
}

StaticResourcesMiddleware::FileFacts StaticResourcesMiddleware::factsOf(int descriptor, const struct stat& status,
                                                                        const QString& relative)
{
    {
        std::shared_lock<std::shared_mutex> reading(factsLock);
        const auto known = facts.constFind(relative);
        if (known != facts.constEnd()
            && sameFile(status, known->device, known->inode, known->size, known->modified, known->changed)) {
            // A small file that had changed lately is read once more when
            // it has since stayed as it is, so that its bytes are kept.
            const bool keepNow = !known->whole && status.st_size <= SmallFile && !changedLately(status)
                                 && keptBytes + status.st_size <= MaxKeptBytes;
            if (!keepNow)
                return *known;
        }
    }
    FileFacts fresh;
    fresh.device = status.st_dev;
    fresh.inode = status.st_ino;
    fresh.size = status.st_size;
    fresh.modified = status.st_mtim;
    fresh.changed = status.st_ctim;
    // A small file is read whole, once for its type and its bytes; of a
    // larger one the first bytes, for the type alone.
    const bool small = status.st_size <= SmallFile;
    const qint64 wanted = small ? status.st_size : qMin<qint64>(status.st_size, 16384);
    QByteArray bytes(int(wanted), Qt::Uninitialized);
    qint64 done = 0;
    while (done < wanted) {
        const ssize_t read = ::pread(descriptor, bytes.data() + done, size_t(wanted - done), done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        done += read;
    }
    bytes.resize(int(done));
    // The name decides the type; the first bytes only where the name alone
    // names no single type.
    const QByteArray head = QByteArray::fromRawData(bytes.constData(), int(qMin<qint64>(done, 16384)));
    fresh.contentType = mimeDatabase.mimeTypeForFileNameAndData(relative.section(QLatin1Char('/'), -1), head).name();
    fresh.lastModified = httpDate(QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC));
    // This answer uses the bytes read; they are kept for the next ones only
    // while the file stays as it is.
    fresh.whole = small && done == status.st_size;
    if (fresh.whole)
        fresh.content = bytes;
    FileFacts kept = fresh;
    kept.whole = fresh.whole && !changedLately(status);
    if (!kept.whole)
        kept.content = QByteArray();

    std::unique_lock<std::shared_mutex> writing(factsLock);
    // Names come from requests: links may spell one file in many ways.
    if (facts.size() >= MaxKnownFiles) {
        facts.clear();
        keptBytes = 0;
    }
    const auto previous = facts.constFind(relative);
    if (previous != facts.constEnd())
        keptBytes -= previous->content.size();
    if (kept.whole && keptBytes + kept.size > MaxKeptBytes) {
        kept.whole = false;
        kept.content = QByteArray();
    }
    keptBytes += kept.content.size();
    facts.insert(relative, kept);
    return fresh;
}

bool StaticResourcesMiddleware::sendOpened(const Request& request, Response& response, int descriptor,
                                           const struct stat& status, const QString& relative)
{
    FileDescriptor owned(descriptor);
    return answer(request, response, factsOf(descriptor, status, relative), relative, &owned);
}

bool StaticResourcesMiddleware::answer(const Request& request, Response& response, const FileFacts& known,
                                       const QString& relative, FileDescriptor* file)
{
    const Code condition = preconditionAnswer(request.headers, request.method,
                                              QDateTime::fromSecsSinceEpoch(known.modified.tv_sec, Qt::UTC));
    if (condition != Ok) {
        Headers headers;
        if (condition == NotModified)
            headers.addHeader(Headers::LastModified, QStringList{known.lastModified});
        sendStatus(response, condition, headers);
        return true;
    }
    const Range range = requestedByteRange(request.headers, known.lastModified);
    const qint64 size = known.size;
    qint64 first = 0;
    qint64 length = size;
    if (range.isRequested()) {
        qint64 last = 0;
        if (!range.resolve(size, first, last)) {
            Headers headers;
            headers.addHeader(Headers::ContentRange, QStringLiteral("bytes */%1").arg(size));
            sendStatus(response, RangeNotSatisfiable, headers);
            return true;
        }
        length = last - first + 1;
    }

    ResponseData answer;
    answer.headers.addHeader(Headers::ContentType, known.contentType);
    // One entry: a text value would be split at the date's comma.
    answer.headers.addHeader(Headers::LastModified, QStringList{known.lastModified});
    if (range.isRequested()) {
        answer.headers.addHeader(Headers::ContentRange,
                                 QStringLiteral("bytes %1-%2/%3").arg(first).arg(first + length - 1).arg(size));
        answer.code = PartialContent;
    }
    if (known.whole) {
        answer.body = first == 0 && length == size ? known.content : known.content.mid(int(first), int(length));
    } else if (length <= SmallFile) {
        // Read now, so that the head and the body leave in one write.
        QByteArray bytes(int(length), Qt::Uninitialized);
        qint64 done = 0;
        while (done < length) {
            const ssize_t read = ::pread(file->get(), bytes.data() + done, size_t(length - done), first + done);
            if (read < 0 && errno == EINTR)
                continue;
            // The file shrank since its size was read.
            if (read <= 0)
                return false;
            done += read;
        }
        answer.body = std::move(bytes);
    } else {
        answer.body = ResponseBody(std::make_unique<FileBodyWriter>(
            std::make_shared<FileDescriptor>(file->release()), relative, first, length));
    }
    response.send(answer);
    return true;
}

QString getAcceptedType(const QStringList& accepted, const QStringList& offered)
{
    if (offered.isEmpty())
        return QString();
    if (accepted.isEmpty())
        return offered.first();
    QStringList chosen;
    for (const QString& entry : accepted) {
        const QStringList typeAndSubtype = entry.trimmed().split(QLatin1Char('/'));
        if (typeAndSubtype.size() == 1) {
            // "*" alone accepts anything; another bare word names no type.
            if (typeAndSubtype.first().startsWith(QLatin1Char('*')))
                return offered.first();
            continue;
        }
        if (typeAndSubtype.at(1).startsWith(QLatin1Char('*'))) {
            for (const QString& type : offered) {
                if (type.section(QLatin1Char('/'), 0, 0) == typeAndSubtype.at(0))
                    chosen.append(type);
            }
            continue;
        }
        for (const QString& type : offered) {
            if (entry.contains(type, Qt::CaseInsensitive)) {
                chosen.append(type);
                break;
            }
        }
    }
    if (!chosen.isEmpty())
        return chosen.first();
    for (const QString& entry : accepted) {
        if (entry.contains(QLatin1String("*/*")))
            return offered.first();
    }
    return QString();
}

} // namespace Http
