#include "transfer/FileReceiver.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "http-server/Request.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QRegularExpression& contentRangeRe()
{
    static const QRegularExpression expression(QStringLiteral("bytes (\\d+)-(\\d+)/(\\d+)"));
    return expression;
}

// A non-negative decimal number that fits 63 bits.
bool readSize(const QString& text, qint64& value)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

void invalidRange(const QString& value)
{
    Log::info(QStringLiteral("FileReceiver: Content-Range header value is invalid: ") + value, LogRanks::http);
}

} // namespace

FileReceiver::FileReceiver(QString folder)
    : m_folder(std::move(folder))
{
}

int FileReceiver::receive(const Http::Request& request, std::unique_ptr<QFile>& file) const
{
    const QString fileId = request.headers.getHeaderValue(Http::Headers::FileId);
    // The peer's name is used only when it is one plain file-name component:
    // it must not reach outside the folder or onto another file's name.
    if (!fileId.isEmpty() && DiskUtils::safePathComponent(fileId) != fileId) {
        Log::info(QStringLiteral("FileReceiver: File-Id header value is invalid"), LogRanks::http);
        return BadRange;
    }
    const QString name = fileId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : fileId;
    const QString path = m_folder + QLatin1Char('/') + name;

    const QString lengthText = request.headers.getHeaderValue(Http::Headers::ContentLength);
    qint64 contentLength = 0;
    if (!readSize(lengthText.trimmed(), contentLength)) {
        Log::info(QStringLiteral("FileReceiver: Content-Length header value is invalid: ") + lengthText, LogRanks::http);
        return BadLength;
    }

    const QString rangeText = request.headers.getHeaderValue(Http::Headers::ContentRange);
    if (rangeText.isEmpty() || fileId.isEmpty()) {
        auto whole = std::make_unique<QFile>(path);
        if (!whole->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Log::warning(QStringLiteral("FileReceiver: failed to open file: ") + whole->errorString(), LogRanks::http);
            return CannotOpen;
        }
        // A short write (a full disk) must not pass as a complete file.
        if (whole->write(request.body) != request.body.size() || !whole->flush()) {
            Log::warning(QStringLiteral("FileReceiver: failed to write file: ") + whole->errorString(), LogRanks::http);
            whole->close();
            whole->remove();
            return CannotOpen;
        }
        whole->close();
        file = std::move(whole);
        return Complete;
    }

    const QRegularExpressionMatch match = contentRangeRe().match(rangeText);
    if (!match.hasMatch()) {
        invalidRange(rangeText);
        return BadRange;
    }
    qint64 start = 0;
    qint64 end = 0;
    qint64 total = 0;
    // The chunk must be exactly the bytes its range names and lie inside the
    // announced size: a longer body would grow the file past its size.
    if (!readSize(match.captured(1), start) || !readSize(match.captured(2), end) || !readSize(match.captured(3), total)
        || end < start || end >= total || end - start + 1 != contentLength || request.body.size() != contentLength) {
        invalidRange(rangeText);
        return RangeMismatch;
    }

    const QFileInfo existing(path);
    const qint64 currentSize = existing.exists() ? existing.size() : 0;
    if (currentSize != start) {
        Log::warning(QStringLiteral("FileReceiver: offset is invalid"), LogRanks::http);
        return RangeMismatch;
    }
    auto chunk = std::make_unique<QFile>(path);
    if (!chunk->open(QIODevice::WriteOnly | QIODevice::Append)) {
        Log::warning(QStringLiteral("FileReceiver: failed to open file: ") + chunk->errorString(), LogRanks::http);
        return CannotOpen;
    }
    if (chunk->write(request.body) != request.body.size() || !chunk->flush()) {
        Log::warning(QStringLiteral("FileReceiver: failed to write file: ") + chunk->errorString(), LogRanks::http);
        // Back to the offset the peer knows, so that it can send the chunk again.
        chunk->resize(start);
        chunk->close();
        return CannotOpen;
    }
    chunk->close();
    if (QFileInfo(path).size() < total)
        return Partial;
    file = std::move(chunk);
    return Complete;
}
