#pragma once

#include "core/SqlConnection.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QString>

// Makes the configured HL7 hosts match the "hl7/host/..." members of a
// settings backup, in one transaction of its own: every host the backup
// carries fields for is saved with them, every configured host the backup
// names nowhere is removed. A backup without HL7 data touches nothing.
// False names the offending key in `reason` (left as it was when the
// database refused the transaction or the commit); the hosts are then as
// before, in the table and in the running HL7 service.
bool applyHl7BulkSettings(const QJsonObject& backup, QString& reason);
// The same inside the caller's open transaction, which the caller commits or
// rolls back (and then reloads the HL7 group), so that the hosts and the
// rest of a backup are restored together or not at all.
bool applyHl7BulkSettings(const QJsonObject& backup, QSharedPointer<SqlConnection> connection, QString& reason);

// "<prefix><id>/<field>", the settings key of one field of one host.
QString buildHl7HostSettingKey(const QString& prefix, int id, const QString& field);
