/*
 * Turns the "hl7/host/<id>/<field>" members of a settings backup into HL7 hosts and writes them
 * through HL7Settings. writeHosts gathers ids from the comma-separated id list and from the member
 * keys, and groups the fields per id. It parses every host with readHost, and only then asks its
 * `begin` callback for a connection. It then removes configured hosts whose id appears nowhere and
 * saves the parsed ones. The two public overloads differ only in who owns the transaction: one
 * opens, commits or rolls back its own and reloads the HL7 group after a failure, while the other
 * only checks the caller's.
 */
#include "admin/Hl7BulkSettings.h"

#include "core/SqlConnection.h"
#include "settings/HL7Settings.h"

#include <QMap>
#include <QSharedPointer>

#include <functional>
#include <QSet>

namespace {

// Every host key starts with this prefix; the id list key shares it and is skipped explicitly when
// member keys are split into id and field.
const QString hl7Prefix = QStringLiteral("hl7/host/");
const QString hostIdListKey = QStringLiteral("hl7/host/hostIdStringList");

// Reads a required numeric field; unlike requireHl7String, a missing member fails too, and `error`
// gets the full key, for example "hl7/host/3/port".
bool requireHl7Int(const QJsonObject& fields, const QString& prefix, int id, const QString& field, int& value,
                   QString& error)
{
    const QJsonValue member = fields.value(field);
    if (!member.isDouble()) {
        error = buildHl7HostSettingKey(prefix, id, field);
        return false;
    }
    value = member.toInt(0);
    return true;
}

// Only a JSON true or false is accepted, so a backup holding 1 or "true" is refused with the key
// of that field.
bool requireHl7Bool(const QJsonObject& fields, const QString& prefix, int id, const QString& field, bool& value,
                    QString& error)
{
    const QJsonValue member = fields.value(field);
    if (!member.isBool()) {
        error = buildHl7HostSettingKey(prefix, id, field);
        return false;
    }
    value = member.toBool();
    return true;
}

bool requireHl7String(const QJsonObject& fields, const QString& prefix, int id, const QString& field,
                      QString& value, QString& error)
{
    // The settings backup leaves empty texts out, so a missing text is an
    // empty one: otherwise a host with an empty description could not be
    // restored from its own backup.
    if (!fields.contains(field)) {
        value.clear();
        return true;
    }
    const QJsonValue member = fields.value(field);
    // A present member of another type, such as null or a number, is still refused.
    if (!member.isString()) {
        error = buildHl7HostSettingKey(prefix, id, field);
        return false;
    }
    value = member.toString();
    return true;
}

// The host of one id from its backup fields; false with the offending key.
bool readHost(int id, const QJsonObject& fields, QList<Hl7Host>& hosts, QString& reason)
{
    // Fields are checked in this fixed order and the first failing one names `reason`, so a host
    // missing both "enabled" and "port" reports the "enabled" key.
    bool enabled = false;
    QString description, serviceIdentifier, externalClients, encoding, unicodeInterpritation, endByte, hl7Version,
        hostIp;
    int startByte = 0, segmentSeparator = 0, connectionType = 0, port = 0, timeout = 0;
    bool flags[9] = {};
    // Each of the nine flags is a required boolean; their order here is the order of the matching
    // Hl7Host constructor arguments, so reordering this table swaps which flag gets which value.
    static const char* const flagNames[9] = {"in/adt", "in/omg", "in/omi", "in/orm", "in/oru",
                                             "in/siu", "out/omg", "out/omi", "out/oru"};
    const QString& p = hl7Prefix;
    if (!requireHl7Bool(fields, p, id, QStringLiteral("enabled"), enabled, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("description"), description, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("serviceIdentificator"), serviceIdentifier, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("externalClientsIdentificators"), externalClients, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("encoding"), encoding, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("unicode_enterpretator"), unicodeInterpritation, reason)
        || !requireHl7Int(fields, p, id, QStringLiteral("startByte"), startByte, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("endByte"), endByte, reason)
        || !requireHl7Int(fields, p, id, QStringLiteral("segmentSeparator"), segmentSeparator, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("hl7Version"), hl7Version, reason)
        || !requireHl7Int(fields, p, id, QStringLiteral("ConnectionType"), connectionType, reason)
        || !requireHl7String(fields, p, id, QStringLiteral("hostIp"), hostIp, reason)
        || !requireHl7Int(fields, p, id, QStringLiteral("port"), port, reason)
        || !requireHl7Int(fields, p, id, QStringLiteral("SendCompleteTimeout"), timeout, reason))
        return false;
    for (int i = 0; i < 9; ++i) {
        if (!requireHl7Bool(fields, p, id, QLatin1String(flagNames[i]), flags[i], reason))
            return false;
    }
    // The port is range-checked only after every field has parsed, so a missing field is reported
    // before a bad port; 0 or 70000 yields "hl7/host/<id>/port".
    if (port < 1 || port > 65535) {
        reason = QStringLiteral("%1%2/port").arg(hl7Prefix).arg(id);
        return false;
    }
    // The client list is split per line with empty lines dropped, so "a\n\nb" gives two entries;
    // the end bytes are read as hex, four digits giving two bytes.
    hosts << Hl7Host(id, enabled, description, serviceIdentifier,
                     externalClients.split(QLatin1Char('\n'), Qt::SkipEmptyParts), encoding, unicodeInterpritation,
                     static_cast<char>(startByte), QByteArray::fromHex(endByte.toLatin1()),
                     static_cast<char>(segmentSeparator), hl7Version,
                     static_cast<Hl7Host::Hl7HostConnectionType>(connectionType), hostIp,
                     static_cast<unsigned short>(port), flags[0], flags[1], flags[2], flags[3], flags[4], flags[5],
                     flags[6], flags[7], flags[8], timeout);
    return true;
}

} // namespace

// Joins prefix, id and field, e.g. "hl7/host/", 3 and "port" give "hl7/host/3/port"; the require
// helpers report their errors through it.
QString buildHl7HostSettingKey(const QString& prefix, int id, const QString& field)
{
    return QStringLiteral("%1%2/%3").arg(prefix).arg(id).arg(field);
}

namespace {

// The hosts of the backup written through the connection that `begin`
// gives (null when it cannot); nothing is committed or rolled back here.
bool writeHosts(const QJsonObject& backup, QString& reason,
                const std::function<QSharedPointer<SqlConnection>()>& begin)
{
    // `ids` collects every id the backup names, from the list or from a field key; `fields` holds
    // only ids that carry fields, each mapped to its fields with prefix and id stripped.
    QSet<int> ids;
    QMap<int, QJsonObject> fields;
    // The id list is optional; when present it must be a string of decimal ids, e.g. "1, 4,,7"
    // gives 1, 4 and 7 since pieces are trimmed and empty ones skipped, while "1,x" fails naming
    // the list key.
    if (backup.contains(hostIdListKey)) {
        const QJsonValue list = backup.value(hostIdListKey);
        if (!list.isString()) {
            reason = hostIdListKey;
            return false;
        }
        for (const QString& piece : list.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int id = piece.trimmed().toInt(&ok, 10);
            if (!ok) {
                reason = hostIdListKey;
                return false;
            }
            ids.insert(id);
        }
    }
    // Splits each other prefixed key at the first slash after the prefix: "hl7/host/4/in/adt"
    // gives id 4 and field "in/adt".
    for (auto member = backup.constBegin(); member != backup.constEnd(); ++member) {
        const QString& key = member.key();
        if (!key.startsWith(hl7Prefix) || key == hostIdListKey)
            continue;
        const QString rest = key.mid(hl7Prefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        // Keys with no slash after the prefix, or an empty id as in "hl7/host//port", are not host
        // fields and are ignored rather than refused.
        if (slash <= 0)
            continue;
        bool ok = false;
        const int id = rest.left(slash).toInt(&ok, 10);
        // A non-numeric id segment, as in "hl7/host/x/port", refuses the whole backup with that
        // key.
        if (!ok) {
            reason = key;
            return false;
        }
        ids.insert(id);
        fields[id].insert(rest.mid(slash + 1), member.value());
    }
    // With no HL7 data at all, `begin` is never called, so no transaction is opened.
    if (fields.isEmpty() && ids.isEmpty())
        return true;

    // Every host is read before anything is written, so that a refused
    // backup leaves the running HL7 links alone.
    QList<Hl7Host> hosts;
    // QMap iterates in ascending id, so when several hosts are bad the lowest id is the one
    // reported.
    for (auto host = fields.constBegin(); host != fields.constEnd(); ++host) {
        if (!readHost(host.key(), host.value(), hosts, reason))
            return false;
    }

    HL7Settings* settings = HL7Settings::instance();
    // A null connection from `begin` stops before any removal or save.
    const QSharedPointer<SqlConnection> connection = begin();
    if (!connection)
        return false;
    // Removals come before saves; an id named only in the id list keeps its configured host as it
    // is, since it is neither removed nor saved.
    for (const Hl7Host& configured : settings->getHl7Hosts()) {
        if (!ids.contains(configured.id()) && !settings->removeHost(configured.id(), connection)) {
            reason = QStringLiteral("%1%2").arg(hl7Prefix).arg(configured.id());
            return false;
        }
    }
    for (const Hl7Host& host : hosts) {
        // A failed save names only the host, e.g. "hl7/host/4", not a field.
        if (!settings->saveHost(host, connection)) {
            reason = QStringLiteral("%1%2").arg(hl7Prefix).arg(host.id());
            return false;
        }
    }
    return true;
}

} // namespace

bool applyHl7BulkSettings(const QJsonObject& backup, QString& reason)
{
    // Stays null unless the callback ran and its transaction really started; that tells below
    // whether there is anything to commit or roll back.
    QSharedPointer<SqlConnection> connection;
    const bool written = writeHosts(backup, reason, [&connection]() {
        QSharedPointer<SqlConnection> opened(new SqlConnection);
        if (opened->isOpen() && opened->startTransaction())
            connection = opened;
        return connection;
    });
    // No transaction was opened: either there was no HL7 data (true), or parsing or opening failed
    // (false), and nothing was written.
    if (!connection)
        return written;
    // A failed commit falls through to the rollback with `reason` unchanged.
    if (written && connection->commitTransaction())
        return true;
    // saveHost and removeHost reload the group inside the transaction; after
    // a failure the group (and with it the HL7 manager) reads the committed
    // hosts again.
    connection->rollbackTransaction();
    HL7Settings::instance()->loadSettings(QSharedPointer<SqlConnection>());
    return false;
}

bool applyHl7BulkSettings(const QJsonObject& backup, QSharedPointer<SqlConnection> connection, QString& reason)
{
    // writeHosts gets the caller's connection only when it is non-null, open and inside a
    // transaction; otherwise it fails without writing and without touching that transaction.
    return writeHosts(backup, reason, [&connection]() {
        return connection && connection->isOpen() && connection->inTransaction() ? connection
                                                                                  : QSharedPointer<SqlConnection>();
    });
}
