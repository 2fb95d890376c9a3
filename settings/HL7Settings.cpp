/*
 * Loads, saves and removes HL7 host definitions, each stored as rows keyed hl7/host/<id>/<field>,
 * along with a comma-separated id list and several global connection limits. loadSettings reads
 * the id list, then the limits, then each host's rows into a HostFields that starts from defaults.
 * It publishes the finished host list under m_hostsLock so that readers only ever see a whole
 * list. saveHost and removeHost write inside a transaction and then call loadSettings, so the list
 * in memory is rebuilt from the database after each change. The key templates, HostFields::apply
 * and hostValues share one field order, which ties the three together.
 */
#include "settings/HL7Settings.h"

#include "settings/SettingsKeys.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {
const QString HL7_ID_LIST = QStringLiteral("hl7/host/hostIdStringList");
const QString IDLE_TIMEOUT = QStringLiteral("hl7/connection_idle_timeout");
const QString MAX_FRAME_SIZE = QStringLiteral("hl7/max_frame_size");
const QString FIRST_RESEND_DELAY = QStringLiteral("hl7/first_resend_delay");
const QString ANSWER_TIMEOUT = QStringLiteral("hl7/answer_timeout");
const QString QUEUE_WAIT_WARNING = QStringLiteral("hl7/queue_wait_warning");
const QString ENABLED = QStringLiteral("hl7/host/%1/enabled");
const QString DESCRIPTION = QStringLiteral("hl7/host/%1/description");
const QString SERVICE_IDENTIFICATOR = QStringLiteral("hl7/host/%1/serviceIdentificator");
const QString EXTERNAL_CLIENTS_IDENTIFICATORS = QStringLiteral("hl7/host/%1/externalClientsIdentificators");
const QString ENCODING = QStringLiteral("hl7/host/%1/encoding");
const QString UNICODE_INTERPRITATION = QStringLiteral("hl7/host/%1/unicode_enterpretator");
const QString START_BYTE = QStringLiteral("hl7/host/%1/startByte");
const QString END_BYTE = QStringLiteral("hl7/host/%1/endByte");
const QString SEGMENT_SEPARATOR = QStringLiteral("hl7/host/%1/segmentSeparator");
const QString HL7_VERSION = QStringLiteral("hl7/host/%1/hl7Version");
const QString CONNECTION_TYPE = QStringLiteral("hl7/host/%1/ConnectionType");
const QString HOST_IP = QStringLiteral("hl7/host/%1/hostIp");
const QString PORT = QStringLiteral("hl7/host/%1/port");
const QString SEND_COMPLETE_TIMEOUT = QStringLiteral("hl7/host/%1/SendCompleteTimeout");
const QString MESSAGE_IN_ADT = QStringLiteral("hl7/host/%1/in/adt");
const QString MESSAGE_IN_OMG = QStringLiteral("hl7/host/%1/in/omg");
const QString MESSAGE_IN_OMI = QStringLiteral("hl7/host/%1/in/omi");
const QString MESSAGE_IN_ORM = QStringLiteral("hl7/host/%1/in/orm");
const QString MESSAGE_IN_ORU = QStringLiteral("hl7/host/%1/in/oru");
const QString MESSAGE_IN_SIU = QStringLiteral("hl7/host/%1/in/siu");
const QString MESSAGE_OUT_OMG = QStringLiteral("hl7/host/%1/out/omg");
const QString MESSAGE_OUT_OMI = QStringLiteral("hl7/host/%1/out/omi");
const QString MESSAGE_OUT_ORU = QStringLiteral("hl7/host/%1/out/oru");

// The position of each template is the field index that HostFields::apply and hostValues use.
// There are 23 templates: 0 to 13 are plain fields and 14 to 22 are message flags, so a new key
// must go at the same place in all three.
const QStringList perHostKeyTemplates = {ENABLED,         DESCRIPTION,     SERVICE_IDENTIFICATOR,
                                         EXTERNAL_CLIENTS_IDENTIFICATORS, ENCODING, UNICODE_INTERPRITATION,
                                         START_BYTE,      END_BYTE,        SEGMENT_SEPARATOR,
                                         HL7_VERSION,     CONNECTION_TYPE, HOST_IP,
                                         PORT,            SEND_COMPLETE_TIMEOUT, MESSAGE_IN_ADT,
                                         MESSAGE_IN_OMG,  MESSAGE_IN_OMI,  MESSAGE_IN_ORM,
                                         MESSAGE_IN_ORU,  MESSAGE_IN_SIU,  MESSAGE_OUT_OMG,
                                         MESSAGE_OUT_OMI, MESSAGE_OUT_ORU};

// A host's fields while its rows are read, starting from the defaults.
struct HostFields
{
    bool enabled = false;
    QString description;
    QString serviceIdentifier = QStringLiteral("PACS-HL7-Service1");
    QStringList externalClients = {QStringLiteral("MIS1"), QStringLiteral("MIS2")};
    QString encoding = QStringLiteral("UTF-8");
    QString unicodeInterpritation = QStringLiteral("UTF-8");
    char startByte = 0x0B;
    QByteArray endByte = DEFAULT_END_SEQUENCE;
    char segmentSeparator = 0x0D;
    QString hl7Version = QStringLiteral("2.3.1");
    int connectionType = 0;
    QString hostIp = QStringLiteral("127.0.0.1");
    unsigned short port = 2300;
    int timeoutSendCompleted = 600;
    // Message flags in template order, from in ADT first to out ORU last; apply fills them from
    // index 14 on.
    bool messages[9] = {false, false, false, false, false, false, false, false, false};

    void apply(int index, const QString& text)
    {
        // Computed once for every field. QVariant turns an empty text, "0" or "false" into false
        // and any other text into true.
        const bool flag = QVariant(text).toBool();
        switch (index) {
        case 0: enabled = flag; break;
        case 1: description = text; break;
        case 2: serviceIdentifier = text; break;
        // Splits on newline to undo the join in hostValues; an empty text gives a list holding one
        // empty entry.
        case 3: externalClients = text.split(QLatin1Char('\n')); break;
        case 4: encoding = text; break;
        case 5: unicodeInterpritation = text; break;
        // Bytes are stored as signed decimal numbers: hostValues saves a byte 0xF0 as -16, and the
        // cast here turns -16 back into 0xF0.
        case 6: startByte = static_cast<char>(text.toInt()); break;
        // The end sequence is stored as hex text, so it may hold several bytes.
        case 7: endByte = QByteArray::fromHex(text.toLatin1()); break;
        case 8: segmentSeparator = static_cast<char>(text.toInt()); break;
        case 9: hl7Version = text; break;
        case 10: connectionType = text.toInt(); break;
        case 11: hostIp = text; break;
        // Out-of-range numbers wrap: 70000 becomes 4464.
        case 12: port = static_cast<unsigned short>(text.toInt()); break;
        case 13: timeoutSendCompleted = text.toInt(); break;
        // Only indices 14 to 22 reach here, because loadSettings passes only positions found in
        // hostKeys; they map to messages[0] through messages[8].
        default: messages[index - 14] = flag; break;
        }
    }

    Hl7Host build(int id) const
    {
        // Hands the message flags to Hl7Host in template order, and the connection type number
        // cast to the enum as stored.
        return Hl7Host(id, enabled, description, serviceIdentifier, externalClients, encoding, unicodeInterpritation,
                       startByte, endByte, segmentSeparator, hl7Version,
                       static_cast<Hl7Host::Hl7HostConnectionType>(connectionType), hostIp, port, messages[0],
                       messages[1], messages[2], messages[3], messages[4], messages[5], messages[6], messages[7],
                       messages[8], timeoutSendCompleted);
    }
};

void logHl7Error(const QString& text)
{
    // Logs under the HL7Settings tag.
    Log::error(text, QStringLiteral("HL7Settings"));
}
} // namespace

// Only the id list is passed to the base class; the per-host and limit keys are read and written
// directly in this class.
HL7Settings::HL7Settings(QObject* parent) : BaseSettings({HL7_ID_LIST}, parent) {}

HL7Settings::~HL7Settings() = default;

QStringList HL7Settings::hostKeys(int id)
{
    // Fills each template with one id: for id 3, the first key is hl7/host/3/enabled.
    QStringList keys;
    for (const QString& key : perHostKeyTemplates)
        keys << key.arg(id);
    return keys;
}

QList<QVariant> HL7Settings::hostValues(const Hl7Host& host)
{
    // Ordered like perHostKeyTemplates, so index i of this list holds the value for
    // hostKeys(id).at(i). Lists, bytes and enums are turned into the text and number forms that
    // HostFields::apply parses back.
    return {host.enabled(),
            host.description(),
            host.serviceIdentifier(),
            host.externalClientsIdentificators().join(QLatin1Char('\n')),
            host.encoding(),
            host.unicodeInterpritation(),
            int(static_cast<signed char>(host.startByte())),
            QString::fromLatin1(host.endByte().toHex()),
            int(static_cast<signed char>(host.segmentSeparator())),
            host.hl7Version(),
            int(host.connectionType()),
            host.hostIp(),
            int(host.port()),
            host.timeoutSendCompleted(),
            host.inAdt(),
            host.inOmg(),
            host.inOmi(),
            host.inOrm(),
            host.inOru(),
            host.inSiu(),
            host.outOmg(),
            host.outOmi(),
            host.outOru()};
}

bool HL7Settings::loadSettings(QSharedPointer<SqlConnection> connection)
{
    // Holds the base-class lock for the whole load; it is recursive, so the same thread may
    // already hold it.
    std::lock_guard<std::recursive_mutex> locker(mutex());
    QList<Hl7Host> hosts;
    // Every exit goes through publish. An early failure replaces the host list with an empty one,
    // and a failed host query leaves only the hosts built before it.
    const auto publish = [&]() {
        std::unique_lock<std::shared_mutex> hostsLocker(m_hostsLock);
        m_hosts = hosts;
    };

    if (!ensureConnection(connection)) {
        publish();
        Log::error(QString::fromLatin1(Q_FUNC_INFO) + QStringLiteral(" Can't load settings from DB. DB not available!"));
        return false;
    }
    QSqlQuery query = connection->query();
    query.setForwardOnly(true);
    query.prepare(LOAD_SETTINGS_BY_PARAM_SQL_TEMPLATE);
    // The same prepared query is reused below for the limits and for each host, with only the key
    // rebound.
    query.bindValue(KEY_PARAM, HL7_ID_LIST);
    if (!query.exec()) {
        connection->noteError(query.lastError());
        query.clear();
        publish();
        return false;
    }
    QStringList idTexts;
    // The returned key is compared so that a row for another key is not taken as the id list.
    // Without such a row, m_storedIdList keeps its old text and no hosts are read.
    if (query.next() && query.value(0).toString() == HL7_ID_LIST) {
        const QString idList = query.value(1).toString();
        std::unique_lock<std::shared_mutex> hostsLocker(m_hostsLock);
        m_storedIdList = idList;
        // Empty parts are skipped, so "1,,3" gives ids 1 and 3.
        idTexts = idList.split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    query.finish();
    // The settings are marked loaded once the id list has been read, before the limits and hosts,
    // so a later host query failure still leaves them flagged as loaded.
    setLoaded(true);

    // A limit that is missing or not a positive number keeps its default.
    const auto readLimit = [&](const QString& key, qint64 defaultValue) {
        query.bindValue(KEY_PARAM, key);
        qint64 value = defaultValue;
        if (query.exec() && query.next()) {
            bool ok = false;
            // The value is trimmed before parsing: " 42 " reads as 42, while "0", "-5" or "abc"
            // keep the default.
            const qint64 stored = query.value(1).toString().trimmed().toLongLong(&ok);
            if (ok && stored > 0)
                value = stored;
        }
        query.finish();
        return value;
    };
    // Each limit is then capped; an idle timeout stored as 100000 becomes 86400 seconds. The frame
    // size has no cap.
    m_idleTimeoutSeconds = static_cast<int>(std::min<qint64>(readLimit(IDLE_TIMEOUT, 600), 24 * 3600));
    m_maxFrameSize = readLimit(MAX_FRAME_SIZE, 16 * 1024 * 1024);
    m_firstResendDelaySeconds = static_cast<int>(std::min<qint64>(readLimit(FIRST_RESEND_DELAY, 5), 600));
    m_answerTimeoutSeconds = static_cast<int>(std::min<qint64>(readLimit(ANSWER_TIMEOUT, 30), 3600));
    m_queueWaitWarningSeconds = static_cast<int>(std::min<qint64>(readLimit(QUEUE_WAIT_WARNING, 600), 7 * 24 * 3600));
    // The default of 4 and any stored value are capped at maxClientLinkConnections.
    m_clientLinkConnections = static_cast<int>(
        std::min<qint64>(readLimit(SettingsKeys::Hl7::ClientLinkConnections, 4), maxClientLinkConnections));

    for (const QString& idText : idTexts) {
        // A non-numeric entry becomes id 0.
        const int id = idText.toInt();
        // The key ends in %, the same form removeHost passes to removeTree. The returned rows are
        // matched against the exact keys from hostKeys, so any other row is ignored.
        query.bindValue(KEY_PARAM, QStringLiteral("hl7/host/%1/%").arg(id));
        if (!query.exec()) {
            connection->noteError(query.lastError());
            query.clear();
            publish();
            return false;
        }
        const QStringList keys = hostKeys(id);
        HostFields fields;
        while (query.next()) {
            // indexOf gives the template position, which is the field index apply expects.
            const int index = keys.indexOf(query.value(0).toString());
            if (index >= 0)
                fields.apply(index, query.value(1).toString());
        }
        query.finish();
        // A host is built even when no rows match, in which case it takes every default.
        hosts << fields.build(id);
    }
    publish();
    notifyChanged();
    return true;
}

bool HL7Settings::saveHost(const Hl7Host& host, QSharedPointer<SqlConnection> connection)
{
    ensureConnection(connection);
    bool ownTransaction = false;
    // A transaction is started only when none is open, and ownTransaction records that. The commit
    // below therefore happens only for a transaction begun here, and an outer caller's transaction
    // is left for that caller to commit.
    if (!connection->isOpen() || (!connection->inTransaction() && !(ownTransaction = connection->startTransaction()))) {
        logHl7Error(QStringLiteral("Cannot save hosts settings. DB connection is not valid."));
        return false;
    }
    // Rolls back the open transaction on any write failure and always yields false.
    const auto abort = [&]() {
        if (!connection->rollbackTransaction())
            logHl7Error(QStringLiteral("Errorl rollback transaction"));
        return false;
    };

    QList<Hl7Host> hosts;
    QString storedIdList;
    {
        // Copies the list and the id text under a shared lock, so the writes below run without
        // holding m_hostsLock.
        std::shared_lock<std::shared_mutex> hostsLocker(m_hostsLock);
        hosts = m_hosts;
        storedIdList = m_storedIdList;
    }
    QSet<QString> ids;
    const Hl7Host* stored = nullptr;
    for (const Hl7Host& existing : hosts) {
        ids.insert(QString::number(existing.id()));
        // stored points into the local copy, which stays alive for the whole method.
        if (!stored && existing.id() == host.id())
            stored = &existing;
    }
    // Inserting into the set keeps the id list free of duplicates when the host already exists.
    ids.insert(QString::number(host.id()));

    const QStringList keys = hostKeys(host.id());
    const QList<QVariant> values = hostValues(host);
    const QList<QVariant> storedValues = stored ? hostValues(*stored) : QList<QVariant>();
    for (int i = 0; i < keys.size(); ++i) {
        // For an existing host only changed fields are written. A new host has no stored values,
        // so every key is written.
        if (stored && storedValues.at(i) == values.at(i))
            continue;
        if (!updateOneSettings(keys.at(i), values.at(i), connection))
            return abort();
    }
    // The order of ids taken from the set is not fixed, so this text can differ from the stored
    // list in order alone, in which case it is written again.
    const QString idList = QStringList(ids.values()).join(QLatin1Char(','));
    if (idList != storedIdList && !updateOneSettings(HL7_ID_LIST, idList, connection))
        return abort();
    if (ownTransaction && !connection->commitTransaction())
        return false;
    // Reloads so that m_hosts and m_storedIdList reflect what is now in the database.
    return loadSettings(connection);
}

bool HL7Settings::removeHost(int id, QSharedPointer<SqlConnection> connection)
{
    ensureConnection(connection);
    bool ownTransaction = false;
    // The same transaction rule as in saveHost applies: the commit happens only if the transaction
    // was started here.
    if (!connection->isOpen() || (!connection->inTransaction() && !(ownTransaction = connection->startTransaction())))
        return false;
    // Deletes every row under this host's prefix, inside the same transaction as the id-list
    // rewrite.
    if (!removeTree(QStringLiteral("hl7/host/%1/%").arg(id), connection)) {
        connection->rollbackTransaction();
        return false;
    }
    QStringList ids;
    // The new id list is built from the loaded hosts minus this id, so it is rewritten from memory
    // even when the id is unknown.
    for (const Hl7Host& host : getHl7Hosts()) {
        if (host.id() != id)
            ids << QString::number(host.id());
    }
    if (!updateOneSettings(HL7_ID_LIST, ids.join(QLatin1Char(',')), connection)) {
        connection->rollbackTransaction();
        return false;
    }
    if (ownTransaction && !connection->commitTransaction())
        return false;
    return loadSettings(connection);
}

// Returns a copy under a shared lock, so callers may keep it while loadSettings replaces m_hosts.
QList<Hl7Host> HL7Settings::getHl7Hosts() const
{
    std::shared_lock<std::shared_mutex> locker(m_hostsLock);
    return m_hosts;
}

int HL7Settings::getHostCount() const
{
    std::shared_lock<std::shared_mutex> locker(m_hostsLock);
    return m_hosts.size();
}

int HL7Settings::getNewHostId() const
{
    std::shared_lock<std::shared_mutex> locker(m_hostsLock);
    int largest = 0;
    for (const Hl7Host& host : m_hosts)
        largest = qMax(largest, host.id());
    // Ids at or below 0 never raise the result: hosts 2 and 5 give 6, and no hosts give 1.
    return m_hosts.isEmpty() ? 1 : largest + 1;
}

QHash<QString, QVariant> HL7Settings::exportSettingsMap()
{
    // When canChange is false, the hosts are first reloaded, and a failed reload exports nothing.
    // Otherwise the list in memory is exported as it is.
    if (!canChange() && !loadSettings(nullptr)) {
        logHl7Error(QStringLiteral("Cannot export HL7 settings. Failed to load hosts from DB."));
        return {};
    }
    QHash<QString, QVariant> map;
    QStringList ids;
    for (const Hl7Host& host : getHl7Hosts()) {
        const QStringList keys = hostKeys(host.id());
        const QList<QVariant> values = hostValues(host);
        for (int i = 0; i < keys.size(); ++i)
            map.insert(keys.at(i), values.at(i));
        ids << QString::number(host.id());
    }
    // Only the host keys and the id list are exported; the global limits are not part of the map.
    map.insert(HL7_ID_LIST, ids.join(QLatin1Char(',')));
    return map;
}
