#pragma once

#include "core/SqlConnection.h"
#include "http-server/ResponseData.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

// The settings backup: the flat JSON form of every settings group and HL7
// host, its per-key checks, and the helpers of the INI import.
namespace SettingsBackup {

extern const QString OS_TYPE;
extern const QString OS_TYPE_LIN;

// Every group's loaded values, the HL7 host keys, and "os" = "linux".
QHash<QString, QVariant> getBulkSettingsMap();
// The backup JSON of a settings map (secrets left out).
QJsonObject exportBulkSettings(const QHash<QString, QVariant>& map);
// Keys whose values are credentials: never exported.
bool isExportSecret(const QString& key);
bool exportBulkStringValue(const QVariant& value, QJsonValue& out);
// One member of an uploaded backup against the current settings map; a key
// that `current` lacks passes unchecked. On false `reason` names the key.
bool validateBulkSetting(const QString& key, const QJsonValue& value, const QHash<QString, QVariant>& current,
                         QString& reason);
// What a backup would leave wrong as a whole (see
// Common::configurationProblem, and an empty web password); empty when
// nothing.
QString configurationProblem(const QJsonObject& backup);
// A key or certificate file path: not empty, not a folder, in a usable folder.
bool validateFilePath(const QString& path);
bool readIniInt(const QMap<QString, QVariant>& values, const QString& key, int& out);
bool readIniBool(const QMap<QString, QVariant>& values, const QString& key, bool& out);
bool readIniPort(const QMap<QString, QVariant>& values, const QString& key, int& out);
// Rolls back, logs, reloads every group from the table and answers 400.
Http::ResponseData invalidIniSetting(const QSharedPointer<SqlConnection>& connection, const QString& key,
                                     const QString& reason);
// Undoes a failed import: rolls the transaction back and reads every group
// again in place, so the running values match the table.
void rollBackImport(const QSharedPointer<SqlConnection>& connection);

Http::ResponseData importJson(const QByteArray& body);
Http::ResponseData importIni(const QByteArray& body);

} // namespace SettingsBackup
