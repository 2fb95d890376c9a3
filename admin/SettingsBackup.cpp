/*
 * Exports and imports the server's settings as one flat JSON object keyed by the settings' own
 * keys. getBulkSettingsMap merges the nine groups, the HL7 hosts and an os marker;
 * exportBulkSettings drops the secrets and writes each value in the JSON type its key's rule
 * names. importJson checks every member against keyRules or the type of the current value, then
 * checks rules that span several keys. It then writes the HL7 hosts and all groups in one database
 * transaction inside a SettingsChangeBatch, rolling back and reloading on any failure. The two
 * ModulesSettingsRequestProcessor handlers at the end route GET to the export and PUT to the JSON
 * or INI import.
 */
#include "admin/SettingsBackup.h"

#include "admin/ModulesSettingsRequestProcessor.h"

#include "admin/AuthorizationMiddleware.h"
#include "admin/Hl7BulkSettings.h"
#include "admin/HttpUserSessionStorage.h"
#include "admin/ImportIni.h"
#include "admin/SettingsChecks.h"
#include "core/Log.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HL7Settings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LogingSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsChangeBatch.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsLoader.h"
#include "settings/SmtpSettings.h"
#include "settings/Validator.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>

#include <climits>
#include <cmath>
#include <map>

namespace SettingsBackup {

// Key and value of the marker that every export carries and every JSON import must have.
const QString OS_TYPE = QStringLiteral("os");
const QString OS_TYPE_LIN = QStringLiteral("linux");

namespace {

// Reason given when the marker names another system.
const QString OTHER_OS = QStringLiteral("Configuration file for servers on other operating systems");
// Reason given when a backup has no marker at all.
const QString NO_OS = QStringLiteral("no info about operating system");
// HL7 host keys are not in any group: they are validated and written by the HL7 code, not by the
// group writes.
const QString HL7_PREFIX = QStringLiteral("hl7/host/");
const QString WEB_PASSWORD = QStringLiteral("HttpServiceSettings/web-password");
const QString WEB_LOGIN = QStringLiteral("HttpServiceSettings/web-login");

// Each value picks a branch in passes. Os has no branch there; the os key is settled in
// validateBulkSetting before passes is reached.
enum class Rule {
    Os,
    AeTitle,
    Directory,
    FilePath,
    HostName,
    NonEmptyText,
    NonEmptyRawText,
    Email,
    LogLevel,
    Boolean,
    Number,
    CurrentType,
};

// How the export writes a key: a string, an integer, a boolean, or by the
// type of the value itself.
enum class Export { String, Int, Bool, ByValue };

// min and max are read only when rule is Number.
struct KeyRule
{
    Rule rule;
    Export form;
    // Defaults span the whole int range, so a rule without bounds accepts any whole value.
    int min = INT_MIN;
    int max = INT_MAX;
};

// number(0) means zero or more; number(1, 65535) is the port range.
KeyRule number(int min, int max = INT_MAX)
{
    return KeyRule{Rule::Number, Export::Int, min, max};
}

// Any value wholeInt returns passes, including a fraction such as 2.5, which reads as 0.
const KeyRule ANY_NUMBER = number(INT_MIN);
// Bounds of the numbers that size the server itself: beyond them a value
// is a mistake that would exhaust the machine, not a choice.
const int MAX_WORKERS = 256;
// The log file count and the size of one log file in MiB.
const int MAX_LOG_FILES = 1000;
const int MAX_LOG_FILE_MIB = 10240;
const KeyRule PORT = number(1, 65535);
const KeyRule BOOLEAN{Rule::Boolean, Export::Bool};
const KeyRule DIRECTORY{Rule::Directory, Export::String};
const KeyRule FILE_PATH{Rule::FilePath, Export::String};
const KeyRule NON_EMPTY{Rule::NonEmptyText, Export::String};
// Checked against the current value's type but always exported as a string.
const KeyRule CURRENT_TEXT{Rule::CurrentType, Export::String};

// The keys of the nine settings groups and the marker, with the check an
// imported member must pass and the JSON type the export gives it.
const std::map<QString, KeyRule>& keyRules()
{
    // Built once on first use; a key absent here falls to the fallbacks in ruleOf.
    static const std::map<QString, KeyRule> rules{
        {QStringLiteral("LoggingsSettings/dir-path"), DIRECTORY},
        {QStringLiteral("LoggingsSettings/log-level"), {Rule::LogLevel, Export::String}},
        {QStringLiteral("LoggingsSettings/max-file-count"), number(1, MAX_LOG_FILES)},
        {QStringLiteral("LoggingsSettings/max-file-size"), number(1, MAX_LOG_FILE_MIB)},
        {QStringLiteral("CERT/tls/certs-path"), DIRECTORY},
        {QStringLiteral("CERT/tls/trusted-certs-path"), DIRECTORY},
        {QStringLiteral("CERT/tls/scp_private_key"), FILE_PATH},
        {QStringLiteral("CERT/tls/scp_public_cert"), FILE_PATH},
        {QStringLiteral("CERT/tls/scu_private_key"), FILE_PATH},
        {QStringLiteral("CERT/tls/scu_public_cert"), FILE_PATH},
        {QStringLiteral("EventsSettings/attempts_process_event"), ANY_NUMBER},
        {QStringLiteral("EventsSettings/check_interval"), ANY_NUMBER},
        {QStringLiteral("EventsSettings/lifetime"), ANY_NUMBER},
        {QStringLiteral("archiving/autoremove/store_days"), number(0)},
        {QStringLiteral("archiving/compression/compress_after"), number(0)},
        {QStringLiteral("archiving/compression/level"), number(0, 9)},
        {QStringLiteral("autoremove/by_storage_confirmed"), BOOLEAN},
        {QStringLiteral("autoremove/by_storage_enabled"), BOOLEAN},
        {QStringLiteral("autoremove/remove_not_uploaded_enabled"), BOOLEAN},
        {QStringLiteral("autoremove/threshold"), number(-1)},
        {QStringLiteral("storage/disk_free_space_check_frequency"), number(10)},
        {QStringLiteral("storage/garbage_collector_start_frequency"), number(1)},
        {QStringLiteral("storage/notifyFreeSpaceLimit"), number(-1)},
        {QStringLiteral("storage/ovewrite-image"), BOOLEAN},
        {QStringLiteral("workers/autoremove_by_storage_task_count"), number(0, MAX_WORKERS)},
        {QStringLiteral("workers/autoremove_task_count"), number(0, MAX_WORKERS)},
        {QStringLiteral("workers/compression_task_count"), number(0, MAX_WORKERS)},
        {QStringLiteral("workers/delay"), number(0)},
        {QStringLiteral("workers/regional_pacs_task_count"), number(0, MAX_WORKERS)},
        {QStringLiteral("workers/thread_count"), number(0, MAX_WORKERS)},
        {QStringLiteral("exchange/channel"), number(0)},
        {QStringLiteral("exchange/enabled"), BOOLEAN},
        {QStringLiteral("exchange/host"), NON_EMPTY},
        {QStringLiteral("exchange/name"), CURRENT_TEXT},
        {QStringLiteral("exchange/password"), {Rule::CurrentType, Export::ByValue}},
        {QStringLiteral("exchange/port"), PORT},
        {QStringLiteral("exchange/url"), NON_EMPTY},
        {QStringLiteral("exchange/user"), NON_EMPTY},
        {QStringLiteral("HttpServiceSettings/http-port"), PORT},
        {QStringLiteral("HttpServiceSettings/import/max-http-payload-size"), number(1)},
        {QStringLiteral("HttpServiceSettings/import/session-timeout"), number(1)},
        {QStringLiteral("HttpServiceSettings/web-accept-address"), CURRENT_TEXT},
        {QStringLiteral("HttpServiceSettings/web-lifetime"), number(1)},
        {QStringLiteral("HttpServiceSettings/web-login"), CURRENT_TEXT},
        {QStringLiteral("HttpServiceSettings/web-mastercookie"), CURRENT_TEXT},
        {QStringLiteral("HttpServiceSettings/web-password"), CURRENT_TEXT},
        {QStringLiteral("HttpServiceSettings/trusted-proxies"), CURRENT_TEXT},
        {QStringLiteral("HttpServiceSettings/cors-origins"), CURRENT_TEXT},
        {QStringLiteral("regional_pacs/address"), NON_EMPTY},
        {QStringLiteral("regional_pacs/ae_title"), NON_EMPTY},
        {QStringLiteral("regional_pacs/association_timeout"), number(0)},
        {QStringLiteral("regional_pacs/cert"), CURRENT_TEXT},
        {QStringLiteral("regional_pacs/dcm_connection_timeout"), number(0)},
        {QStringLiteral("regional_pacs/enabled"), BOOLEAN},
        {QStringLiteral("regional_pacs/extended_search_enabled"), BOOLEAN},
        {QStringLiteral("regional_pacs/port"), PORT},
        {QStringLiteral("regional_pacs/preferred_ts"), CURRENT_TEXT},
        {QStringLiteral("regional_pacs/storage_commitment_enabled"), BOOLEAN},
        {QStringLiteral("regional_pacs/storage_commitment_interval"), number(0)},
        {QStringLiteral("regional_pacs/tcp_connection_timeout"), number(0)},
        {QStringLiteral("regional_pacs/upload_timeout"), number(1)},
        {QStringLiteral("regional_pacs/use_tls"), BOOLEAN},
        {QStringLiteral("dicom/accept_unknown"), BOOLEAN},
        {QStringLiteral("dicom/ae_title"), {Rule::AeTitle, Export::String}},
        {QStringLiteral("dicom/cut_accession_and_studyid_to_standard"), BOOLEAN},
        {QStringLiteral("dicom/free_disk_space_limit"), number(0)},
        {QStringLiteral("dicom/mwl_service/secure/enabled"), BOOLEAN},
        {QStringLiteral("dicom/mwl_service/secure/port"), PORT},
        {QStringLiteral("dicom/mwl_service/unsecure/enabled"), BOOLEAN},
        {QStringLiteral("dicom/mwl_service/unsecure/port"), PORT},
        {QStringLiteral("dicom/store_service/secure/enabled"), BOOLEAN},
        {QStringLiteral("dicom/store_service/secure/port"), PORT},
        {QStringLiteral("dicom/store_service/unsecure/enabled"), BOOLEAN},
        {QStringLiteral("dicom/store_service/unsecure/port"), PORT},
        {QStringLiteral("dicom/temporary_folder"), DIRECTORY},
        {QStringLiteral("dicom/unassociated_connections_per_address"), number(1)},
        {QStringLiteral("dicom/unassociated_connections_total"), number(1)},
        {QStringLiteral("dicom/ups_service/secure/enabled"), BOOLEAN},
        {QStringLiteral("dicom/ups_service/secure/port"), PORT},
        {QStringLiteral("dicom/ups_service/unsecure/enabled"), BOOLEAN},
        {QStringLiteral("dicom/ups_service/unsecure/port"), PORT},
        {QStringLiteral("wado/study_web_service/enabled"), BOOLEAN},
        {QStringLiteral("wado/study_web_service/port"), PORT},
        {QStringLiteral("smtp/notifyTargetEmail"), {Rule::Email, Export::String}},
        {QStringLiteral("smtp/smtpConType"), number(0, 3)},
        {QStringLiteral("smtp/smtpHost"), {Rule::HostName, Export::String}},
        {QStringLiteral("smtp/smtpPassword"), {Rule::NonEmptyRawText, Export::String}},
        {QStringLiteral("smtp/smtpPort"), PORT},
        {QStringLiteral("smtp/smtpUser"), NON_EMPTY},
        {OS_TYPE, {Rule::Os, Export::ByValue}},
    };
    return rules;
}

// The rule of a key: its own row, a port for every other key ending in
// "/port" (the HL7 host ports), else the type of the current value.
KeyRule ruleOf(const QString& key)
{
    // Examples: "exchange/port" finds its own row; "hl7/host/lab/port" is not listed and gets
    // PORT; "foo/bar" gets the current-type rule.
    const auto& rules = keyRules();
    const auto it = rules.find(key);
    if (it != rules.end())
        return it->second;
    if (key.endsWith(QLatin1String("/port")))
        return PORT;
    return KeyRule{Rule::CurrentType, Export::ByValue};
}

// A JSON number as a 32-bit int; a fraction or a value out of range reads 0.
int wholeInt(const QJsonValue& value)
{
    // Examples: 3.0 gives 3, 2.5 gives 0 and 3e10 gives 0. A non-number JSON value reads as 0.0
    // and so as 0.
    const double number = value.toDouble();
    if (std::floor(number) != number || number < double(INT_MIN) || number > double(INT_MAX))
        return 0;
    return int(number);
}

// Double and Float are not here, so an export by value drops them.
bool isIntegerType(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isTextType(const QVariant& value)
{
    return value.userType() == QMetaType::QString || value.userType() == QMetaType::QByteArray;
}

// A JSON number of any kind, fraction included, matches an integer or floating current value.
bool matchesCurrentType(const QJsonValue& value, const QVariant& current)
{
    if (current.userType() == QMetaType::Bool)
        return value.isBool();
    if (isIntegerType(current) || current.userType() == QMetaType::Double || current.userType() == QMetaType::Float)
        return value.isDouble();
    if (isTextType(current))
        return value.isString();
    // Any other current type matches any value; an invalid QVariant, which validateBulkSetting
    // passes when there is no current value, matches everything.
    return true;
}

bool passes(const KeyRule& rule, const QJsonValue& value, const QVariant& current)
{
    // Exact and upper case only: "info" fails.
    static const QStringList levels{QStringLiteral("TRACE"), QStringLiteral("DEBUG"), QStringLiteral("INFO"),
                                    QStringLiteral("WARN"),  QStringLiteral("ERROR"), QStringLiteral("FATAL")};
    // Rules with their own JSON type are settled here; every rule that reaches the second switch
    // needs a string.
    switch (rule.rule) {
    case Rule::Boolean:
        return value.isBool();
    case Rule::Number: {
        if (!value.isDouble())
            return false;
        const int number = wholeInt(value);
        return number >= rule.min && number <= rule.max;
    }
    case Rule::CurrentType:
        return matchesCurrentType(value, current);
    default:
        break;
    }
    if (!value.isString())
        return false;
    const QString text = value.toString();
    switch (rule.rule) {
    case Rule::AeTitle:
        return ImportIni::validateAeTitle(text);
    case Rule::Directory:
        return ImportIni::validateUserPath(text);
    case Rule::FilePath:
        return validateFilePath(text);
    case Rule::HostName:
        return ImportIni::validateSmtpHost(text);
    case Rule::NonEmptyText:
        // Spaces alone fail NonEmptyText but pass NonEmptyRawText.
        return !text.trimmed().isEmpty();
    case Rule::NonEmptyRawText:
        return !text.isEmpty();
    case Rule::Email:
        return Common::isValidEmail(text);
    case Rule::LogLevel:
        return levels.contains(text);
    default:
        return false;
    }
}

// One member of the backup JSON for a value, by its key's export form.
bool exportMember(const QString& key, const QVariant& value, QJsonValue& out)
{
    // Invalid and null values produce no member, so the key is missing from the backup.
    if (!value.isValid() || value.isNull())
        return false;
    Export form = ruleOf(key).form;
    // Every CERT key is written as a string, including any the table does not list, which would
    // otherwise be exported by value.
    if (key.startsWith(QLatin1String("CERT/")))
        form = Export::String;
    switch (form) {
    case Export::String:
        // An empty string produces no member.
        return exportBulkStringValue(value, out);
    case Export::Int: {
        // A value stored as text is parsed; text that is not an integer drops the member.
        if (isIntegerType(value)) {
            out = QJsonValue(value.toInt());
            return true;
        }
        int number = 0;
        if (!ImportIni::tryParseInt(value.toString(), number))
            return false;
        out = QJsonValue(number);
        return true;
    }
    case Export::Bool: {
        if (value.userType() == QMetaType::Bool) {
            out = QJsonValue(value.toBool());
            return true;
        }
        bool flag = false;
        if (!ImportIni::tryParseBool(value.toString(), flag))
            return false;
        out = QJsonValue(flag);
        return true;
    }
    case Export::ByValue:
        break;
    }
    // By value, booleans, integers and texts are written in their own types; anything else, such
    // as a double or a list, is dropped.
    if (value.userType() == QMetaType::Bool) {
        out = QJsonValue(value.toBool());
        return true;
    }
    if (isIntegerType(value)) {
        out = QJsonValue(value.toInt());
        return true;
    }
    if (isTextType(value))
        return exportBulkStringValue(value, out);
    return false;
}

template <typename Group>
void addGroup(QHash<QString, QVariant>& map)
{
    // A later group's key replaces an earlier one of the same name in the merged map.
    const QHash<QString, QVariant> values = Group::instance()->getAllSettingsMap();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        map.insert(it.key(), it.value());
}

template <typename Group>
bool writeGroup(const QVariantHash& values, const QSharedPointer<SqlConnection>& connection)
{
    return Group::instance()->updateListOfSettings(values, connection, true);
}

} // namespace

// The HL7 hosts are merged after the groups and the marker last, so the marker always holds
// "linux".
QHash<QString, QVariant> getBulkSettingsMap()
{
    QHash<QString, QVariant> map;
    addGroup<LogingSettings>(map);
    addGroup<CertSettings>(map);
    addGroup<EventsSettings>(map);
    addGroup<ArchivingAndStorageSettings>(map);
    addGroup<ExchangeSettings>(map);
    addGroup<HttpServiceSettings>(map);
    addGroup<RegionalPacsSettings>(map);
    addGroup<ServicesSettings>(map);
    addGroup<SmtpSettings>(map);
    const QHash<QString, QVariant> hl7 = HL7Settings::instance()->exportSettingsMap();
    for (auto it = hl7.constBegin(); it != hl7.constEnd(); ++it)
        map.insert(it.key(), it.value());
    map.insert(OS_TYPE, OS_TYPE_LIN);
    return map;
}

bool isExportSecret(const QString& key)
{
    // The master cookie is stored in clear; the SMTP and AMQP passwords are
    // only scrambled with a key that may be the built-in one; the login
    // password's hash invites offline guessing. A backup file travels and
    // is kept where the database is not, so it carries none of them. An
    // import of such a backup leaves the stored values as they are.
    static const QSet<QString> secrets{
        QStringLiteral("smtp/smtpPassword"), QStringLiteral("exchange/password"),
        QStringLiteral("HttpServiceSettings/web-password"), QStringLiteral("HttpServiceSettings/web-mastercookie")};
    return secrets.contains(key);
}

// Secrets are skipped before export, and members that fail to export are omitted; importing such a
// backup leaves those keys untouched.
QJsonObject exportBulkSettings(const QHash<QString, QVariant>& map)
{
    QJsonObject backup;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (isExportSecret(it.key()))
            continue;
        QJsonValue member;
        if (exportMember(it.key(), it.value(), member))
            backup.insert(it.key(), member);
    }
    return backup;
}

bool exportBulkStringValue(const QVariant& value, QJsonValue& out)
{
    // Any value whose text form is empty gives no member.
    const QString text = value.toString();
    if (text.isEmpty())
        return false;
    out = QJsonValue(text);
    return true;
}

bool validateFilePath(const QString& path)
{
    // The file need not exist: only its containing directory is validated. Example:
    // "/data/tls/key.pem" checks "/data/tls". A relative path is resolved against the working
    // directory.
    const QString text = path.trimmed();
    if (text.isEmpty())
        return false;
    const QFileInfo info(text);
    // A path naming an existing directory is refused.
    if (info.isDir())
        return false;
    QString ignored;
    return Validator::validateUserPath(info.absolutePath(), ignored);
}

bool validateBulkSetting(const QString& key, const QJsonValue& value, const QHash<QString, QVariant>& current,
                         QString& reason)
{
    // Keys the server has no current value for are handled first: HL7 keys pass, unlisted keys
    // fail with a message, and listed ones are checked without a current value.
    const auto it = current.constFind(key);
    if (it == current.constEnd()) {
        // The HL7 hosts' fields are checked where the hosts are applied.
        if (key.startsWith(HL7_PREFIX))
            return true;
        if (keyRules().count(key) == 0) {
            reason = QStringLiteral("%1 is not a setting of this server").arg(key);
            return false;
        }
        // A current-type rule with no current value accepts any JSON value.
        if (passes(ruleOf(key), value, QVariant()))
            return true;
        reason = key;
        return false;
    }
    // The reference map always holds the marker, so this branch, not passes, decides the os key.
    if (key == OS_TYPE) {
        if (!value.isString()) {
            reason = OS_TYPE;
            return false;
        }
        // Surrounding spaces are trimmed: " linux " passes and "windows" fails.
        if (value.toString().trimmed() != OS_TYPE_LIN) {
            reason = OTHER_OS;
            return false;
        }
        return true;
    }
    if (passes(ruleOf(key), value, it.value()))
        return true;
    reason = key;
    return false;
}

QString configurationProblem(const QJsonObject& backup)
{
    // Each later check runs only while no problem has been found, so only the first problem is
    // reported.
    QString problem = Common::configurationProblem(backup.toVariantHash());
    if (problem.isEmpty() && backup.contains(WEB_PASSWORD)) {
        // The same policy as a change through the login route.
        problem = backup.value(WEB_PASSWORD).isString()
            ? Common::webPasswordProblem(backup.value(WEB_PASSWORD).toString())
            : WEB_PASSWORD;
    }
    if (problem.isEmpty() && backup.contains(WEB_LOGIN))
        problem = Common::webLoginProblem(backup.value(WEB_LOGIN).toString().toLower());
    if (problem.isEmpty() && backup.contains(SettingsKeys::Http::TrustedProxies))
        problem = Common::trustedProxiesProblem(backup.value(SettingsKeys::Http::TrustedProxies).toString());
    if (problem.isEmpty() && backup.contains(SettingsKeys::Http::CorsOrigins))
        problem = Common::corsOriginsProblem(backup.value(SettingsKeys::Http::CorsOrigins).toString());
    return problem;
}

bool readIniInt(const QMap<QString, QVariant>& values, const QString& key, int& out)
{
    // A missing key gives an empty string to the parser, so the result depends on how the
    // ImportIni parser treats empty text.
    return ImportIni::tryParseInt(values.value(key).toString(), out);
}

bool readIniBool(const QMap<QString, QVariant>& values, const QString& key, bool& out)
{
    return ImportIni::tryParseBool(values.value(key).toString(), out);
}

bool readIniPort(const QMap<QString, QVariant>& values, const QString& key, int& out)
{
    return ImportIni::tryParsePort(values.value(key).toString(), out);
}

void rollBackImport(const QSharedPointer<SqlConnection>& connection)
{
    // The rollback runs only when a transaction is open; the reload runs on every call, with or
    // without a connection.
    if (connection && connection->inTransaction())
        connection->rollbackTransaction();
    // In place: other threads hold the group objects.
    SettingsLoader::reloadSettings();
}

Http::ResponseData invalidIniSetting(const QSharedPointer<SqlConnection>& connection, const QString& key,
                                     const QString& reason)
{
    // The transaction message is logged only when there is a connection to abort.
    if (connection)
        Log::error(QStringLiteral("Abort transaction in apply settings from ini"), LogRanks::http);
    Log::warning(QStringLiteral("INI import: validation failed for key '%1': %2").arg(key, reason), LogRanks::http);
    rollBackImport(connection);
    return Http::badRequest(QStringLiteral("Invalid value for setting '%1': %2").arg(key, reason));
}

Http::ResponseData importJson(const QByteArray& body)
{
    // Only a parse failure gives a null document. A top-level array parses and reads as an empty
    // object, which then fails with the no-os reason.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull())
        return Http::badRequest(QStringLiteral("Invalid JSON format"));
    const QJsonObject backup = document.object();
    // Reference values come from the live settings at the start of the import.
    const QHash<QString, QVariant> reference = getBulkSettingsMap();

    QString reason;
    // The loop stops at the first member that fails, and validateBulkSetting sets reason only when
    // it fails, so an empty reason means every member passed.
    if (!backup.contains(OS_TYPE)) {
        reason = NO_OS;
    } else {
        for (auto it = backup.constBegin(); it != backup.constEnd(); ++it) {
            if (!validateBulkSetting(it.key(), it.value(), reference, reason))
                break;
        }
    }
    // Rules that span several keys run only after every member has passed on its own.
    if (reason.isEmpty())
        reason = configurationProblem(backup);
    if (!reason.isEmpty()) {
        Log::warning(QStringLiteral("Backup data is not valid: ") + reason, LogRanks::http);
        return Http::badRequest(reason);
    }

    // JSON numbers arrive here as doubles.
    QVariantHash values = backup.toVariantHash();
    // The password is stored as its hash, through the setter that makes it.
    const bool newPassword = values.contains(WEB_PASSWORD);
    // take removes the password, so no group write sees the clear text. The login falls back to
    // the current one when the backup has none.
    const QString password = values.take(WEB_PASSWORD).toString();
    const QString login = values.value(WEB_LOGIN, HttpServiceSettings::instance()->webLogin()).toString();
    for (auto it = values.begin(); it != values.end();) {
        // Removed from the group values because applyHl7BulkSettings reads the HL7 keys from the
        // backup itself.
        if (it.key().startsWith(HL7_PREFIX)) {
            it = values.erase(it);
            continue;
        }
        // A number is stored as the whole value it was checked as: 2.5
        // passed as 0 and must not reach the table as "2.5".
        if (ruleOf(it.key()).rule == Rule::Number)
            it.value() = wholeInt(backup.value(it.key()));
        ++it;
    }

    QSharedPointer<SqlConnection> connection(new SqlConnection);
    // If the connection cannot open or start a transaction, the answer is 500 and nothing has been
    // written.
    if (!connection->isOpen() || !connection->startTransaction())
        return Http::internalServerError();
    bool written = false;
    {
        SettingsChangeBatch batch;
        // The HL7 hosts go into the same transaction as the groups, so a
        // failure anywhere leaves the hosts and the settings as they were.
        written = applyHl7BulkSettings(backup, connection, reason) && writeGroup<LogingSettings>(values, connection)
            && writeGroup<CertSettings>(values, connection) && writeGroup<EventsSettings>(values, connection)
            && writeGroup<ArchivingAndStorageSettings>(values, connection)
            && writeGroup<ExchangeSettings>(values, connection) && writeGroup<HttpServiceSettings>(values, connection)
            && writeGroup<RegionalPacsSettings>(values, connection)
            && writeGroup<ServicesSettings>(values, connection) && writeGroup<SmtpSettings>(values, connection)
            && (!newPassword || HttpServiceSettings::instance()->changeLoginData(login, password, connection))
            && connection->commitTransaction();
        // The batch is committed only after the database commit succeeds, and its scope closes
        // before rollBackImport runs.
        if (written)
            batch.commit();
    }
    if (!written) {
        // Validation left reason empty, so a reason here comes only from applyHl7BulkSettings.
        Log::error(QStringLiteral("Settings backup not applied, every change is rolled back") + (reason.isEmpty()
                       ? QString() : QStringLiteral(": ") + reason), LogRanks::http);
        rollBackImport(connection);
        return Http::internalServerError();
    }
    // Runs only after a successful commit, with the numbers already turned into whole values.
    Common::makeNewTemporaryFolder(values);
    Log::info(QStringLiteral("Success apply json settings"), LogRanks::http);
    return Http::success();
}

} // namespace SettingsBackup

Http::ResponseData ModulesSettingsRequestProcessor::getSettings(const Http::Request& request, const AdminParams&)
{
    // The Accept header is matched as a substring, ignoring case; without application/json the
    // answer is 415.
    if (!request.headers.getHeaderValue(Http::Headers::Accept).contains(ContentTypes::ApplicationJSon, Qt::CaseInsensitive))
        return Http::unsupportedMediaType();
    return Http::json(SettingsBackup::exportBulkSettings(SettingsBackup::getBulkSettingsMap()));
}

Http::ResponseData ModulesSettingsRequestProcessor::putSettings(const Http::Request& request, const AdminParams&)
{
    HttpServiceSettings* http = HttpServiceSettings::instance();
    // The login and the stored password, joined by a newline, are compared before and after the
    // import to detect a change of either.
    const auto credentials = [http]() {
        return http->get(SettingsKeys::Http::WebLogin).toString() + QLatin1Char('\n')
            + http->get(SettingsKeys::Http::WebPassword).toString();
    };
    const QString before = credentials();
    Http::ResponseData response;
    // JSON first: a type naming both is a backup.
    if (AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        response = SettingsBackup::importJson(request.body);
    else if (AdminRequest::hasContentType(request, ContentTypes::TextPlain))
        response = SettingsBackup::importIni(request.body);
    else
        return Http::badRequest();
    // New administrator credentials end the sessions opened with the old
    // ones, as a change through the login route does; the importing one stays.
    if (response.code == Http::Ok && credentials() != before)
        HttpUserSessionStorage::getInstance()->removeOtherSessions(request.clientIp,
                                                                   AuthorizationMiddleware::validSessionId(request));
    return response;
}
