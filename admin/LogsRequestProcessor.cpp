/*
 * Serves the logging settings and the log itself. Both settings handlers answer with
 * getLoggerJson(), so a successful change returns the stored values. getLogs picks between two
 * forms by the Accept header: plain text put together in memory from the tail of the log files, or
 * a zip archive that is built in the work folder, read into the body and deleted before the answer
 * is returned.
 */
#include "admin/LogsRequestProcessor.h"

#include "admin/ArchiveCreator.h"
#include "core/Log.h"
#include "core/SqlConnection.h"
#include "http-server/StaticResourcesMiddleware.h"
#include "settings/LogingSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsKeys.h"
#include "settings/Validator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

namespace JSON_Log {
const QString LEVEL = QStringLiteral("logLevel");
const QString MAX_FILE_COUNT = QStringLiteral("maxFileCount");
const QString MAX_FILE_SIZE = QStringLiteral("maxFileSize");
const QString PATH = QStringLiteral("logPath");
} // namespace JSON_Log

namespace {

// The largest number of bytes of text that one plain-text download carries.
const qint64 TEXT_WINDOW = 102400;

// The log files of the running log: its folder and its name pattern.
QFileInfoList logFiles(QDir::SortFlags sort)
{
    const QFileInfo mask(Log::filePathMask());
    QDir folder(mask.absolutePath());
    // Each "%1" in the file-name part becomes "*": a mask named log_%1.txt lists every log_*.txt
    // in the mask's folder.
    const QString pattern = mask.fileName().replace(QLatin1String("%1"), QLatin1String("*"));
    return folder.entryInfoList({pattern}, QDir::Files, sort);
}

Http::ResponseData processTextPlainRequest()
{
    const QFileInfoList files = logFiles(QDir::Name | QDir::Reversed);
    if (files.isEmpty())
        return Http::internalServerError();
    // total counts every file, including those left out of the body, and goes into the
    // Content-Range.
    qint64 total = 0;
    for (const QFileInfo& file : files)
        total += file.size();

    QByteArray collected;
    qint64 taken = 0;
    bool truncated = false;
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        // A file that cannot be opened ends the collection; what was read before it is kept.
        if (!file.open(QIODevice::ReadOnly))
            break;
        const qint64 size = file.size();
        // Files arrive in reverse name order and each one is prepended, so the body keeps
        // ascending name order; a file that fits below the window is taken whole.
        if (taken + size <= TEXT_WINDOW - 1) {
            collected.prepend(file.readAll());
            taken += size;
            continue;
        }
        // The rest of the window comes from the end of the file: after 60000 bytes, a 50000-byte
        // file gives its last 42400 bytes from offset 7600, and collection stops.
        const qint64 count = TEXT_WINDOW - taken;
        file.seek(size - count);
        collected.prepend(file.read(count));
        taken = TEXT_WINDOW;
        truncated = true;
        break;
    }
    // Files that are all empty, or a first file that cannot be opened, leave nothing to send and
    // answer 500.
    if (collected.isEmpty())
        return Http::internalServerError();
    Http::ResponseData answer;
    answer.headers.addHeader(Http::Headers::ContentType, ContentTypes::TextPlainWithCharset);
    answer.headers.addHeader(Http::Headers::ContentRange,
                             truncated ? QStringLiteral("bytes %1-%2/%3").arg(0).arg(TEXT_WINDOW - 1).arg(total)
                                       : QStringLiteral("bytes */%1").arg(total));
    answer.body = collected;
    return answer;
}

Http::ResponseData processApplicationZipRequest()
{
    const QString folder = ServicesSettings::instance()->workFolder();
    // The work folder may not exist yet, so it is created first.
    if (!QDir().mkpath(folder)) {
        LOG_WARN(LogRanks::http, -1) << "LogsRequestProcessor: Can not create temporary directory " << folder;
        return Http::internalServerError();
    }
    QStringList names;
    for (const QFileInfo& file : logFiles(QDir::Unsorted))
        names.append(file.fileName());
    // A fresh name: two downloads at once never share an archive.
    const QString archivePath = QStringLiteral("%1/pacs_logs_%2.zip")
                                    .arg(folder, QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The archive holds the bare file names, resolved against the log folder.
    if (!ArchiveCreator::createArchive(archivePath, names, QFileInfo(Log::filePathMask()).absolutePath()))
        return Http::internalServerError();
    QFile archive(archivePath);
    // Opened unbuffered because it is read once from start to end; if it cannot be opened, the
    // archive is removed so it does not stay in the work folder.
    if (!archive.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        QFile::remove(archivePath);
        return Http::internalServerError();
    }
    Http::ResponseData answer;
    // The whole archive is held in memory, which lets the file be removed before the answer is
    // sent.
    answer.body = archive.readAll();
    archive.close();
    archive.remove();
    answer.headers.addHeader(Http::Headers::ContentType, ContentTypes::ApplicationZip);
    // The offered name is the prefix followed by the local time as yyyyMMdd_hhmmss, with no
    // extension.
    answer.headers.addHeader(
        Http::Headers::ContentDisposition,
        QStringLiteral("filename=\"pacs_logs_%1\"")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))));
    return answer;
}

} // namespace

QJsonObject getLoggerJson()
{
    LogingSettings* settings = LogingSettings::instance();
    return QJsonObject{{JSON_Log::LEVEL, settings->getLogLevel()},
                       {JSON_Log::MAX_FILE_COUNT, settings->getLogMaxFileCount()},
                       {JSON_Log::MAX_FILE_SIZE, settings->getLogMaxFileSizeMb()},
                       {JSON_Log::PATH, settings->getLogDir()},
                       {CAN_CHANGE, settings->canChange()},
                       {NEED_RESTART, settings->isNeedRestart()}};
}

Http::ResponseData LogsRequestProcessor::getLoggerSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getLoggerJson());
}

Http::ResponseData LogsRequestProcessor::getLogLevels(const Http::Request&, const AdminParams&)
{
    // Ordered from most to least severe; setLoggerSettings accepts the same six names, spelled
    // exactly as here.
    return Http::json(QJsonArray{QStringLiteral("FATAL"), QStringLiteral("ERROR"), QStringLiteral("WARN"),
                                 QStringLiteral("INFO"), QStringLiteral("DEBUG"), QStringLiteral("TRACE")});
}

Http::ResponseData LogsRequestProcessor::setLoggerSettings(const Http::Request& request, const AdminParams&)
{
    static const QStringList validLevels{QStringLiteral("TRACE"), QStringLiteral("DEBUG"), QStringLiteral("INFO"),
                                         QStringLiteral("WARN"),  QStringLiteral("ERROR"), QStringLiteral("FATAL")};
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    Http::ResponseData parsed;
    const QJsonObject body = Http::getRequestJson(
        request, {JSON_Log::LEVEL, JSON_Log::MAX_FILE_COUNT, JSON_Log::MAX_FILE_SIZE, JSON_Log::PATH}, &parsed);
    // Members that failed to parse, or an empty object, answer 400.
    if (parsed.code != Http::Ok || body.isEmpty())
        return Http::badRequest(QStringLiteral("Json no contains data"));
    const QString level = body.value(JSON_Log::LEVEL).toString();
    // The match is case-sensitive: "info" is refused.
    if (!validLevels.contains(level))
        return Http::badRequest(JSON_Log::LEVEL + QStringLiteral(" converting error"));
    // Separators are made native before the check, so the path is both validated and stored in the
    // platform's form.
    const QString path = QDir::toNativeSeparators(body.value(JSON_Log::PATH).toString());
    QString message;
    if (!Validator::validateUserPath(path, message))
        return Http::badRequest(message);
    bool ok = false;
    const int size = body.value(JSON_Log::MAX_FILE_SIZE).toVariant().toInt(&ok);
    if (!ok)
        return Http::badRequest(JSON_Log::MAX_FILE_SIZE + QStringLiteral(" converting error"));
    const int count = body.value(JSON_Log::MAX_FILE_COUNT).toVariant().toInt(&ok);
    if (!ok)
        return Http::internalServerError();

    const QVariantHash values{{SettingsKeys::Logging::Level, level},
                              {SettingsKeys::Logging::Dir, path},
                              {SettingsKeys::Logging::MaxFileSize, size},
                              {SettingsKeys::Logging::MaxFileCount, count}};
    // All four values go in one writeSettings call, and the answer then reports the values as
    // stored.
    if (!AdminRequest::writeSettings(LogingSettings::instance(), values))
        return Http::internalServerError();
    return Http::json(getLoggerJson());
}

Http::ResponseData LogsRequestProcessor::getLogs(const Http::Request& request, const AdminParams&)
{
    // The client's Accept values are matched against the two offered types; no match answers with
    // notAcceptable, which lists both.
    const QString type = Http::getAcceptedType(request.headers.getHeaderValues(Http::Headers::Accept),
                                               {ContentTypes::TextPlain, ContentTypes::ApplicationZip});
    if (type == ContentTypes::TextPlain)
        return processTextPlainRequest();
    if (type == ContentTypes::ApplicationZip)
        return processApplicationZipRequest();
    return AdminRequest::notAcceptable({ContentTypes::TextPlain, ContentTypes::ApplicationZip});
}
