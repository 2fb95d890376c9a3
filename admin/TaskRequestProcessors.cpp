/*
 * Reads and changes the settings of the maintenance tasks and reports their queue counts. The
 * tasks are compression, removal by age, removal by free storage, and the worker that collects
 * them. Every setting lives in the ArchivingAndStorageSettings singleton. A change is read by
 * readSettingsBody, checked with isNumberFrom and written by writeAndUpdate, which then calls
 * ServerState::update. Summaries and resets go straight to SeriesDAO or DAOFacade. Worker settings
 * are parsed separately and may change only while the settings allow it.
 */
#include "admin/TaskRequestProcessors.h"

#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "database/archive/SeriesDAO.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsKeys.h"

#include <QJsonDocument>

namespace JSON_TASK_WORKER_SETTINGS_Const {
const QString COMPRESSION_TASK_COUNT = QStringLiteral("compressionTaskCount");
const QString AUTOREMOVE_TASK_COUNT = QStringLiteral("autoremoveTaskCount");
const QString REGIONAL_PACS_TASK_COUNT = QStringLiteral("regionalPacsTaskCount");
const QString THREAD_COUNT = QStringLiteral("threadCount");
const QString DELAY = QStringLiteral("delay");
} // namespace JSON_TASK_WORKER_SETTINGS_Const

namespace JSON_Summary {
const QString SCHEDULED_SERIES_COUNT = QStringLiteral("scheduledSeriesCount");
const QString FAILED_ERRORS_COUNT = QStringLiteral("failedErrorsCount");
} // namespace JSON_Summary

namespace {

const QString COMPRESSION_LEVEL = QStringLiteral("compressionLevel");
const QString UNCOMPRESSED_STORE_DAYS = QStringLiteral("uncompressedStoreDays");
const QString STORE_DAYS = QStringLiteral("storeDays");
const QString ENABLED = QStringLiteral("enabled");
const QString THRESHOLD = QStringLiteral("threshold");
const QString REMOVE_NOT_UPLOADED = QStringLiteral("removeNotUploaded");

ArchivingAndStorageSettings* settings()
{
    return ArchivingAndStorageSettings::instance();
}

// A whole number of at least `minimum`; a number that is not whole reads as
// 0, as every JSON number of the API does.
bool isNumberFrom(const QJsonValue& value, int minimum, int& number)
{
    // Strings, booleans and missing keys are not doubles, so they are refused here instead of
    // being read as 0. The number is assigned even when it falls below the minimum.
    if (!value.isDouble())
        return false;
    number = value.toInt(0);
    return number >= minimum;
}

// The body object of a settings change, or the refusal: 415 for another
// content type, 400 for a body without the keys.
bool readSettingsBody(const Http::Request& request, const QList<QString>& keys, QJsonObject& body,
                      Http::ResponseData& answer, bool sendParserText)
{
    // The content type is checked before the body is parsed, so a JSON body sent with another type
    // gets 415, not 400.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon)) {
        answer = Http::unsupportedMediaType();
        return false;
    }
    Http::ResponseData parsed;
    body = Http::getRequestJson(request, keys, &parsed);
    if (parsed.code != Http::Ok) {
        // With sendParserText, the parser's own answer goes back with its code and text; otherwise
        // every parse failure becomes a plain 400. Only the archiving settings pass true.
        answer = sendParserText ? std::move(parsed) : Http::badRequest();
        return false;
    }
    if (body.isEmpty()) {
        answer = Http::badRequest();
        return false;
    }
    return true;
}

// Writes the values and tells the scheduler; the answer on failure.
bool writeAndUpdate(const QVariantHash& values)
{
    // The update is sent only after a successful write, so the scheduler is never told about
    // values that were not stored.
    if (!AdminRequest::writeSettings(settings(), values))
        return false;
    ServerState::getInstance()->update();
    return true;
}

} // namespace

QJsonObject getJsonArchivingSettings()
{
    // The same object answers both getSettings and a successful update.
    return QJsonObject{{COMPRESSION_LEVEL, settings()->compresLevel()},
                       {UNCOMPRESSED_STORE_DAYS, settings()->uncompresStoreDays()}};
}

Http::ResponseData ArchivingTaskRequestProcessor::getSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getJsonArchivingSettings());
}

Http::ResponseData ArchivingTaskRequestProcessor::updateSettings(const Http::Request& request, const AdminParams&)
{
    QJsonObject body;
    Http::ResponseData answer;
    if (!readSettingsBody(request, {COMPRESSION_LEVEL, UNCOMPRESSED_STORE_DAYS}, body, answer, true))
        return answer;
    int level = 0;
    int days = 0;
    // The level must be 0 to 9 and the days at least 0. A body with compressionLevel 12 ends here,
    // and nothing is written.
    if (!isNumberFrom(body.value(COMPRESSION_LEVEL), 0, level) || level > 9
        || !isNumberFrom(body.value(UNCOMPRESSED_STORE_DAYS), 0, days))
        return Http::internalServerError();
    if (!writeAndUpdate({{SettingsKeys::Archiving::CompressionLevel, level},
                         {SettingsKeys::Archiving::CompressAfter, days}}))
        return Http::internalServerError();
    // The answer is read back from the settings, not copied from the body.
    return Http::json(getJsonArchivingSettings());
}

Http::ResponseData ArchivingTaskRequestProcessor::getArchivingSummary(const Http::Request&, const AdminParams&)
{
    QMap<int, int> counts;
    // counts maps a compression status to its number of series; a status missing from the map
    // reads as 0.
    if (!SeriesDAO::getCountScheduledForCompress(counts, QSharedPointer<SqlConnection>(new SqlConnection)))
        return Http::internalServerError();
    return Http::json(QJsonObject{{JSON_Summary::SCHEDULED_SERIES_COUNT, counts.value(0)},
                                  {JSON_Summary::FAILED_ERRORS_COUNT, counts.value(2)}});
}

Http::ResponseData ArchivingTaskRequestProcessor::resetFailedArchivingStatus(const Http::Request&, const AdminParams&)
{
    if (!SeriesDAO::resetCompressingFailedStatus(QSharedPointer<SqlConnection>(new SqlConnection)))
        return Http::internalServerError();
    return Http::success();
}

Http::ResponseData ArchivingTaskRequestProcessor::restartArchiving(const Http::Request&, const AdminParams&)
{
    if (!DAOFacade::resetCompressedFlag())
        return Http::internalServerError();
    // The scheduler is updated only when the reset succeeded.
    ServerState::getInstance()->update();
    return Http::noContent();
}

Http::ResponseData RemovingOldestTaskRequestProcess::getSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(QJsonObject{{STORE_DAYS, settings()->storeDays()}});
}

Http::ResponseData RemovingOldestTaskRequestProcess::updateSettings(const Http::Request& request, const AdminParams&)
{
    QJsonObject body;
    Http::ResponseData answer;
    if (!readSettingsBody(request, {STORE_DAYS}, body, answer, false))
        return answer;
    int days = 0;
    if (!isNumberFrom(body.value(STORE_DAYS), 0, days))
        return Http::internalServerError();
    if (!writeAndUpdate({{SettingsKeys::Archiving::StoreDays, days}}))
        return Http::internalServerError();
    // Unlike the archiving settings, the answer here is the body as received, not the stored
    // values.
    return Http::json(body);
}

Http::ResponseData RemovingOldestTaskRequestProcess::getRemovingOldestSummary(const Http::Request&, const AdminParams&)
{
    long long count = 0;
    if (!SeriesDAO::getCountScheduledForRemove(count))
        return Http::internalServerError();
    return Http::json(QJsonObject{{JSON_Summary::SCHEDULED_SERIES_COUNT, count}});
}

Http::ResponseData RemovingByStorageTaskRequestProcess::getSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(QJsonObject{{ENABLED, settings()->removeOldSeriesByStorEnable()},
                                  {THRESHOLD, settings()->removeOldSeriesByStorThresold()},
                                  {REMOVE_NOT_UPLOADED, settings()->removeByStorNotUploaded()}});
}

Http::ResponseData RemovingByStorageTaskRequestProcess::updateSettings(const Http::Request& request,
                                                                      const AdminParams&)
{
    QJsonObject body;
    Http::ResponseData answer;
    if (!readSettingsBody(request, {ENABLED, THRESHOLD, REMOVE_NOT_UPLOADED}, body, answer, false))
        return answer;
    int threshold = 0;
    // Both flags must be JSON booleans, so the string "true" or the number 1 is refused. The
    // threshold must be a whole number of at least 0.
    if (!body.value(ENABLED).isBool() || !body.value(REMOVE_NOT_UPLOADED).isBool()
        || !isNumberFrom(body.value(THRESHOLD), 0, threshold))
        return Http::internalServerError();
    if (!writeAndUpdate({{SettingsKeys::Autoremove::ByStorageEnabled, body.value(ENABLED).toBool()},
                         {SettingsKeys::Autoremove::RemoveNotUploadedEnabled, body.value(REMOVE_NOT_UPLOADED).toBool()},
                         {SettingsKeys::Autoremove::Threshold, threshold}}))
        return Http::internalServerError();
    return Http::json(body);
}

QJsonObject WorkersSettingsRequestProcessor::buildTasksWorkersSettingsResponse()
{
    using namespace JSON_TASK_WORKER_SETTINGS_Const;
    return QJsonObject{{COMPRESSION_TASK_COUNT, settings()->storeWorkerCollectCompresTaskCount()},
                       {AUTOREMOVE_TASK_COUNT, settings()->storeWorkerCollectRemoveTaskCount()},
                       {REGIONAL_PACS_TASK_COUNT, settings()->storWorkerCollectUploadTaskCount()},
                       {THREAD_COUNT, settings()->storWorkerThreadsCount()},
                       {DELAY, settings()->storWorkerTasksDelay()},
                       {CAN_CHANGE, settings()->canChange()},
                       {NEED_RESTART, settings()->isNeedRestart()}};
}

Http::ResponseData WorkersSettingsRequestProcessor::getTasksWorkersSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(buildTasksWorkersSettingsResponse());
}

Http::ResponseData WorkersSettingsRequestProcessor::updateTasksWorkersSettings(const Http::Request& request,
                                                                              const AdminParams&)
{
    using namespace JSON_TASK_WORKER_SETTINGS_Const;
    QJsonParseError error;
    // This body is parsed without readSettingsBody's content-type check and key list, so any JSON
    // object is read, whatever its declared type.
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Http::badRequest();
    const QJsonObject body = document.object();
    // These four keys must be present; a missing one gives 400 before canChange is asked.
    for (const QString& key : {COMPRESSION_TASK_COUNT, REGIONAL_PACS_TASK_COUNT, THREAD_COUNT, DELAY}) {
        if (!body.contains(key))
            return Http::badRequest();
    }
    // While the settings forbid changes, the request is refused with 400 even when the body is
    // well formed.
    if (!settings()->canChange())
        return Http::badRequest();
    const QList<QPair<QString, QString>> fields{
        {COMPRESSION_TASK_COUNT, SettingsKeys::Workers::CompressionTaskCount},
        {AUTOREMOVE_TASK_COUNT, SettingsKeys::Workers::AutoremoveTaskCount},
        {REGIONAL_PACS_TASK_COUNT, SettingsKeys::Workers::RegionalPacsTaskCount},
        {THREAD_COUNT, SettingsKeys::Workers::ThreadCount},
        {DELAY, SettingsKeys::Workers::Delay}};
    QVariantHash values;
    // Every field, the autoremove count included, must be a whole number of at least 1. A delay of
    // 0 stops the loop and nothing is written, since values are stored only after all five pass.
    for (const auto& field : fields) {
        int number = 0;
        if (!isNumberFrom(body.value(field.first), 1, number))
            return Http::internalServerError();
        values.insert(field.second, number);
    }
    if (!writeAndUpdate(values))
        return Http::internalServerError();
    // The answer reports the stored values, with canChange and needRestart as they stand after the
    // write.
    return Http::json(buildTasksWorkersSettingsResponse());
}
