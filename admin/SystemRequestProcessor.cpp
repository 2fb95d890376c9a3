/*
 * Reports the server's health, resets the HTTP, event and worker tuning settings to fixed values,
 * and gives the version text. Each database call opens its own SqlConnection rather than sharing
 * one.
 */
#include "admin/SystemRequestProcessor.h"

#include "core/SchemaValidator.h"
#include "core/SqlConnection.h"
#include "core/TablesDAO.h"
#include "core/Version.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/EventsSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsKeys.h"

#include <QJsonObject>

namespace JSON_Status {
const QString IS_CONNECTED_TO_DATABASE = QStringLiteral("isConnectedToDatabase");
const QString NEED_UPDATE_DATABASE = QStringLiteral("needUpdateDatabase");
} // namespace JSON_Status

Http::ResponseData SystemRequestProcessor::getStatus(const Http::Request&, const AdminParams&)
{
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    QString version;
    const bool connected = TablesDAO::getVersion(version, connection);
    // The schema is checked only over a working connection, so an unreachable database reports
    // needUpdateDatabase as false.
    const bool needUpdate = connected && !SchemaValidator::isSchemaValid(connection);
    return Http::json(QJsonObject{{NEED_RESTART, ServerState::getInstance()->needRestart()},
                                  {JSON_Status::IS_CONNECTED_TO_DATABASE, connected},
                                  {JSON_Status::NEED_UPDATE_DATABASE, needUpdate}});
}

Http::ResponseData SystemRequestProcessor::resetSystemSettings(const Http::Request&, const AdminParams&)
{
    // These numbers are exactly what a reset stores; changing one here changes the stored default.
    const QVariantHash http{{SettingsKeys::Http::MaxHttpPayloadSize, 512}};
    const QVariantHash events{{SettingsKeys::Events::Lifetime, 24},
                              {SettingsKeys::Events::CheckInterval, 10},
                              {SettingsKeys::Events::AttemptsProcess, 5}};
    const QVariantHash workers{{SettingsKeys::Workers::CompressionTaskCount, 30},
                               {SettingsKeys::Workers::AutoremoveTaskCount, 30},
                               {SettingsKeys::Workers::RegionalPacsTaskCount, 30},
                               {SettingsKeys::Workers::ThreadCount, 1},
                               {SettingsKeys::Workers::Delay, 300000}};

    // All three groups are written inside one transaction. If any group or the commit fails,
    // everything is rolled back and nothing of the reset remains.
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    if (!connection->isOpen() || !connection->startTransaction())
        return Http::internalServerError();
    // The && chain stops at the first group that fails, so the later groups are not attempted.
    const bool written = HttpServiceSettings::instance()->updateListOfSettings(http, connection, true)
                         && EventsSettings::instance()->updateListOfSettings(events, connection, true)
                         && ArchivingAndStorageSettings::instance()->updateListOfSettings(workers, connection, true);
    if (!written || !connection->commitTransaction()) {
        connection->rollbackTransaction();
        return Http::internalServerError();
    }
    // A successful reset always reports that a restart is needed, whatever ServerState holds.
    return Http::json(QJsonObject{{NEED_RESTART, true}});
}

Http::ResponseData AboutRequestProcessor::getAbout(const Http::Request&, const AdminParams&)
{
    return Http::json(QJsonObject{{QStringLiteral("version"), Version::text()}});
}
