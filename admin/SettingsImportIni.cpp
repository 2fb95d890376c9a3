/*
 * Applies an uploaded INI text to the live settings groups and their table inside one database
 * transaction. importIni parses the text into a key map, checks as a whole the ports and temporary
 * folder it would set, and drops unset values. It then walks iniEntries in order: each present
 * entry is read by its kind, checked, converted and written through the group setter its Writer
 * wraps. The administrator login pair and the SMTP account take their own steps at their
 * placeholder rows. Every step shares one SqlConnection and one SettingsChangeBatch. On the first
 * failure the batch is discarded and the transaction rolled back; only after a successful commit
 * is the batch committed and any new temporary folder made.
 */
#include "admin/SettingsBackup.h"

#include "admin/ImportIni.h"
#include "admin/SettingsChecks.h"
#include "core/Log.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LogingSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsChangeBatch.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsParser.h"
#include "settings/SmtpSettings.h"

#include <QDir>

#include <climits>
#include <functional>
#include <type_traits>
#include <vector>

namespace SettingsBackup {

namespace {

using Connection = QSharedPointer<SqlConnection>;
using Writer = std::function<bool(const QVariant&, const Connection&)>;

// The setter of a group, called with the value converted to its argument.
template <typename Group, typename Arg>
Writer via(bool (Group::*method)(Arg, QSharedPointer<SqlConnection>))
{
    // The group instance is looked up at each call, not when the table is built. The value is
    // converted by the decayed argument type: QString and bool directly, and every other type
    // through toInt and a static_cast.
    return [method](const QVariant& value, const Connection& connection) {
        using T = std::decay_t<Arg>;
        if constexpr (std::is_same_v<T, QString>)
            return (Group::instance()->*method)(value.toString(), connection);
        else if constexpr (std::is_same_v<T, bool>)
            return (Group::instance()->*method)(value.toBool(), connection);
        else
            return (Group::instance()->*method)(static_cast<T>(value.toInt()), connection);
    };
}

// Kind picks the reader in readEntry. Check picks the text test in textPasses and counts only for
// Kind::Text.
enum class Kind { Port, Bool, Int, Text };
enum class Check { None, NonEmpty, NonEmptyRaw, Path, FilePath, Host, Email, LoggerLevel, AeTitle };

// One INI key with how to read, check, convert and store it. A default-constructed Writer marks a
// placeholder whose key importIni handles itself, before any call to write.
struct IniEntry
{
    QString name;
    Kind kind;
    Writer write;
    Check check = Check::None;
    // min and max bound only Kind::Int values in readEntry. Ports are read through readIniPort,
    // and flags and text ignore these bounds.
    int min = INT_MIN;
    int max = INT_MAX;
    // The text passed to invalidIniSetting when reading or checking the value fails.
    QString reason;
    // Turns the checked value into the one written (units, separators).
    std::function<QVariant(const QVariant&)> convert;
};

// The helpers fill the fields in declaration order. The trailing {} leaves convert empty.
IniEntry port(const QString& name, Writer write)
{
    return {name, Kind::Port, std::move(write), Check::None, 1, 65535, QStringLiteral("invalid port"), {}};
}
IniEntry flag(const QString& name, Writer write)
{
    return {name, Kind::Bool, std::move(write), Check::None, 0, 0, QStringLiteral("invalid bool"), {}};
}
IniEntry atLeast(const QString& name, int min, Writer write)
{
    return {name, Kind::Int, std::move(write), Check::None, min, INT_MAX, QStringLiteral("must be >= %1").arg(min), {}};
}
IniEntry between(const QString& name, int min, int max, Writer write)
{
    return {name, Kind::Int, std::move(write), Check::None, min, max, QStringLiteral("must be %1..%2").arg(min).arg(max), {}};
}
IniEntry anyInt(const QString& name, Writer write)
{
    return {name, Kind::Int, std::move(write), Check::None, INT_MIN, INT_MAX, QStringLiteral("invalid integer"), {}};
}
IniEntry text(const QString& name, Writer write, Check check = Check::None)
{
    // Built once. Check::None has no reason and needs none, because textPasses never fails it.
    static const QHash<int, QString> reasons{{int(Check::NonEmpty), QStringLiteral("empty value")},
                                             {int(Check::NonEmptyRaw), QStringLiteral("empty value")},
                                             {int(Check::Path), QStringLiteral("invalid path")},
                                             {int(Check::FilePath), QStringLiteral("invalid path")},
                                             {int(Check::Host), QStringLiteral("invalid host")},
                                             {int(Check::Email), QStringLiteral("invalid email")},
                                             {int(Check::LoggerLevel), QStringLiteral("invalid logger level")},
                                             {int(Check::AeTitle), QStringLiteral("invalid AE title")}};
    return {name, Kind::Text, std::move(write), check, 0, 0, reasons.value(int(check)), {}};
}
// Takes the entry by value and returns the copy with convert set, so it wraps the result of any
// helper.
IniEntry converted(IniEntry entry, std::function<QVariant(const QVariant&)> convert)
{
    entry.convert = std::move(convert);
    return entry;
}

QVariant nativePath(const QVariant& value)
{
    // QDir::toNativeSeparators turns '/' into the platform separator; on Linux the text comes back
    // unchanged.
    return QDir::toNativeSeparators(value.toString());
}

// Bounds of the numbers that size the server itself.
const int MAX_WORKERS = 256;
const int MAX_LOG_FILES = 1000;

// importIni compares each row's name against these to switch to the special steps and the
// overwrite fallback. GARBAGE_COLLECTOR is also logged under a shorter name when its write fails.
const QString LOGIN_PAIR = QStringLiteral("web_admin/login");
const QString SMTP_USER = QStringLiteral("smtp/user");
const QString SMTP_PASSWORD = QStringLiteral("smtp/password");
const QString OVERWRITE = QStringLiteral("overwrite_image");
const QString GARBAGE_COLLECTOR = QStringLiteral("storage/garbage_collector_start_frequency");

// The entries in the order they are applied. The login pair and the SMTP
// account have their own steps (a placeholder row holds each one's place); "overwrite_image" may come as
// "storage/overwrite_image".
const std::vector<IniEntry>& iniEntries()
{
    using A = ArchivingAndStorageSettings;
    using R = RegionalPacsSettings;
    using S = ServicesSettings;
    using X = ExchangeSettings;
    // Built once, at first use. The order is the order of the writes, and a failure midway rolls
    // back the writes before it. Examples of the conversions: a garbage-collector interval of 150
    // minutes is written as 2 hours and 30 as 1; a log size of 5242880 bytes becomes 5 MiB, and
    // any size up to 0xFFFFF bytes becomes 1.
    static const std::vector<IniEntry> entries{
        port(QStringLiteral("http_server/port"), via(&HttpServiceSettings::setHttpPort)),
        text(QStringLiteral("http_server/master_cookie"), via(&HttpServiceSettings::setMasterCookie)),
        text(QStringLiteral("http_server/acceptable_address"), via(&HttpServiceSettings::setAcceptAddress)),
        atLeast(QStringLiteral("web_admin/session_timeout"), 1, via(&HttpServiceSettings::setWebLiveTime)),
        IniEntry{LOGIN_PAIR, Kind::Text, Writer(), Check::None, 0, 0, QString(), {}},
        atLeast(QStringLiteral("import/chunk_size"), 1, via(&HttpServiceSettings::setMaxHttpPayloadSize)),
        atLeast(QStringLiteral("import/session_timeout"), 1, via(&HttpServiceSettings::setimportSessionTimeout)),
        flag(QStringLiteral("wado/study_web_service/enabled"), via(&S::setServiceUnsecWadoEnable)),
        port(QStringLiteral("wado/study_web_service/port"), via(&S::setServiceUnsecWadoPort)),
        converted(text(QStringLiteral("dicom/ae_title"), via(&S::setServerAeTitle), Check::AeTitle),
                  [](const QVariant& value) { return QVariant(value.toString().trimmed()); }),
        flag(QStringLiteral("dicom/accept_unknown"), via(&S::setAssociationFromAnyEnable)),
        flag(QStringLiteral("dicom/store_service/unsecure/enabled"), via(&S::setServiceUnsecStoreEnable)),
        port(QStringLiteral("dicom/store_service/unsecure/port"), via(&S::setServiceUnsecStorePort)),
        flag(QStringLiteral("dicom/mwl_service/unsecure/enabled"), via(&S::setServiceUnsecMwlEnable)),
        port(QStringLiteral("dicom/mwl_service/unsecure/port"), via(&S::setServiceUnsecMwlPort)),
        flag(QStringLiteral("dicom/cut_accession_and_studyid_to_standard"), via(&S::setCutAccessionAndStudyIdToStandard)),
        flag(QStringLiteral("dicom/ups_service/unsecure/enabled"), via(&S::setServiceUnsecUpsEnable)),
        port(QStringLiteral("dicom/ups_service/unsecure/port"), via(&S::setServiceUnsecUpsPort)),
        flag(QStringLiteral("dicom/store_service/secure/enabled"), via(&S::setServiceSecStoreEnable)),
        port(QStringLiteral("dicom/store_service/secure/port"), via(&S::setServiceSecStorePort)),
        flag(QStringLiteral("dicom/mwl_service/secure/enabled"), via(&S::setServiceSecMwlEnable)),
        port(QStringLiteral("dicom/mwl_service/secure/port"), via(&S::setServiceSecMwlPort)),
        text(QStringLiteral("dicom/tls/certs_path"), via(&CertSettings::setCertsPath), Check::Path),
        text(QStringLiteral("dicom/tls/trusted_certs_path"), via(&CertSettings::setCertTrustedDirPath), Check::Path),
        text(QStringLiteral("dicom/tls/scu_private_key"), via(&CertSettings::setCertClientPrivatePath), Check::FilePath),
        text(QStringLiteral("dicom/tls/scu_public_cert"), via(&CertSettings::setCertClientPublicPath), Check::FilePath),
        text(QStringLiteral("dicom/tls/scp_private_key"), via(&CertSettings::setCertServerPrivatePath), Check::FilePath),
        text(QStringLiteral("dicom/tls/scp_public_cert"), via(&CertSettings::setCertServerPublicPath), Check::FilePath),
        flag(OVERWRITE, via(&A::setOverwriteImg)),
        atLeast(QStringLiteral("storage/free_disk_space_limit"), 0, via(&S::setFreeDiskSpaceLimit)),
        converted(text(QStringLiteral("storage/dcm_temporary_folder"), via(&S::setTmpFolder), Check::Path), nativePath),
        between(QStringLiteral("workers/thread_count"), 0, MAX_WORKERS, via(&A::setStorWorkerThreadsCount)),
        atLeast(QStringLiteral("workers/delay"), 0, via(&A::setStorWorkerTasksDelay)),
        // Given in minutes, kept in whole hours, never below one.
        converted(IniEntry{GARBAGE_COLLECTOR, Kind::Int, via(&A::setGarbageCollectorStartTimeoutHour), Check::None, 1,
                           INT_MAX, QStringLiteral("must be >= 1 minute"), {}},
                  [](const QVariant& value) { return QVariant(value.toInt() >= 60 ? value.toInt() / 60 : 1); }),
        atLeast(QStringLiteral("storage/disk_free_space_check_frequency"), 10, via(&A::setDiskFreeSpaceCheckTimeout)),
        between(QStringLiteral("compression/level"), 0, 9, via(&A::setCompressLevel)),
        atLeast(QStringLiteral("compression/compress_after"), 0, via(&A::setUncompresStoreDays)),
        atLeast(QStringLiteral("autoremove/store_days"), 0, via(&A::setStoreDays)),
        atLeast(QStringLiteral("autoremove/threshold"), -1, via(&A::setRemoveOldSeriesByStorThresold)),
        flag(QStringLiteral("autoremove/by_storage_enabled"), via(&A::setRemoveOldSeriesByStorEnable)),
        flag(QStringLiteral("autoremove/remove_not_uploaded_enabled"), via(&A::setRemoveByStorNotUploaded)),
        between(QStringLiteral("workers/compression_task_count"), 0, MAX_WORKERS, via(&A::setStoreWorkerCollectCompresTaskCount)),
        between(QStringLiteral("workers/autoremove_task_count"), 0, MAX_WORKERS, via(&A::setStoreWorkerCollectRemoveTaskCount)),
        between(QStringLiteral("workers/regional_pacs_task_count"), 0, MAX_WORKERS, via(&A::setStorWorkerCollectUploadTaskCount)),
        between(QStringLiteral("workers/autoremove_by_storage_task_count"), 0, MAX_WORKERS, via(&A::setRemoveOldSeriesByStorTaskCount)),
        atLeast(QStringLiteral("notifications/storage_free_space_limit"), -1, via(&A::setNotifyFreeSpaceLimit)),
        flag(QStringLiteral("regional_pacs/enabled"), via(&R::setRegionalEnabled)),
        text(QStringLiteral("regional_pacs/address"), via(&R::setAddress), Check::NonEmpty),
        text(QStringLiteral("regional_pacs/ae_title"), via(&R::setAeTitle), Check::NonEmpty),
        port(QStringLiteral("regional_pacs/port"), via(&R::setPort)),
        flag(QStringLiteral("regional_pacs/use_tls"), via(&R::setSecuredConnection)),
        flag(QStringLiteral("regional_pacs/extended_search_enabled"), via(&R::setRegionalExtSearch)),
        text(QStringLiteral("regional_pacs/preferred_ts"), via(&R::setRegionalPrefTransSyntax)),
        flag(QStringLiteral("regional_pacs/storage_commitment_enabled"), via(&R::setRegionalStorCom)),
        atLeast(QStringLiteral("regional_pacs/storage_commitment_interval"), 0, via(&R::setRegionalStorComTimeInterval)),
        atLeast(QStringLiteral("regional_pacs/connection_timeout"), 0, via(&R::setRegionalDcmConnTimeout)),
        atLeast(QStringLiteral("regional_pacs/tcp_connection_timeout"), 0, via(&R::setRegionalTcpConnTimeout)),
        atLeast(QStringLiteral("regional_pacs/upload_timeout"), 1, via(&R::setRegionalUploadTimeout)),
        atLeast(QStringLiteral("regional_pacs/association_timeout"), 0, via(&R::setRegionalAssocLifetime)),
        text(QStringLiteral("regional_pacs/cert_filename"), via(&R::setRegionalCertificateFilePath)),
        text(QStringLiteral("logger/level"), via(&LogingSettings::setLogLevel), Check::LoggerLevel),
        // Given in bytes, kept in whole MiB, never below one.
        converted(between(QStringLiteral("logger/max_file_size"), 1, INT_MAX, via(&LogingSettings::setLogMaxFileSizeMb)),
                  [](const QVariant& value) { return QVariant(value.toInt() <= 0xFFFFF ? 1 : value.toInt() >> 20); }),
        between(QStringLiteral("logger/max_file_count"), 1, MAX_LOG_FILES, via(&LogingSettings::setLogMaxFileCount)),
        converted(text(QStringLiteral("logger/files_path"), via(&LogingSettings::setLogDir), Check::Path), nativePath),
        anyInt(QStringLiteral("events/event_lifetime"), via(&EventsSettings::setEventLifetime)),
        anyInt(QStringLiteral("events/check_interval"), via(&EventsSettings::setEventCheckIntervalSeconds)),
        anyInt(QStringLiteral("events/attempts_process_event"), via(&EventsSettings::setProcessEventAttemptCount)),
        text(QStringLiteral("notifications/target_email"), via(&SmtpSettings::setNotifyTargetEmail), Check::Email),
        text(QStringLiteral("smtp/host"), via(&SmtpSettings::setSmtpHost), Check::Host),
        port(QStringLiteral("smtp/port"), via(&SmtpSettings::setSmtpPort)),
        IniEntry{SMTP_USER, Kind::Text, Writer(), Check::None, 0, 0, QString(), {}},
        between(QStringLiteral("smtp/connection_type"), 0, 3, via(&SmtpSettings::setSmtpConType)),
        flag(QStringLiteral("exchange/enabled"), via(&X::setExchangeIsEnabled)),
        text(QStringLiteral("exchange/host"), via(&X::setExchangeHost), Check::NonEmpty),
        text(QStringLiteral("exchange/name"), via(&X::setExchangeName), Check::NonEmpty),
        port(QStringLiteral("exchange/port"), via(&X::setExchangePort)),
        atLeast(QStringLiteral("exchange/channel"), 0, via(&X::setExchangeChannel)),
        text(QStringLiteral("exchange/url"), via(&X::setExchangeUrl), Check::NonEmpty),
        text(QStringLiteral("exchange/user"), via(&X::setExchangeUser), Check::NonEmpty),
        text(QStringLiteral("exchange/password"), via(&X::setExchangePassword), Check::NonEmptyRaw),
    };
    return entries;
}

// The final return covers values outside the enum.
bool textPasses(Check check, const QString& value)
{
    switch (check) {
    case Check::None:
        return true;
    // NonEmpty trims first, so a value of only spaces fails. NonEmptyRaw, used for the exchange
    // password, keeps spaces as a value.
    case Check::NonEmpty:
        return !value.trimmed().isEmpty();
    case Check::NonEmptyRaw:
        return !value.isEmpty();
    case Check::Path:
        return ImportIni::validateUserPath(value);
    case Check::FilePath:
        return validateFilePath(value);
    case Check::Host:
        return ImportIni::validateSmtpHost(value);
    case Check::Email:
        return ImportIni::validateEmail(value);
    case Check::LoggerLevel:
        return ImportIni::validateLoggerLevel(value);
    case Check::AeTitle:
        return ImportIni::validateAeTitle(value);
    }
    return false;
}

// The value of a present entry read by its kind; false when it fails.
bool readEntry(const IniEntry& entry, const QMap<QString, QVariant>& values, const QString& name, QVariant& out)
{
    // Example: compression/level = 10 reads as an integer but is past its 0..9 bounds. The entry
    // fails, and importIni answers with "must be 0..9".
    switch (entry.kind) {
    case Kind::Port: {
        int number = 0;
        if (!readIniPort(values, name, number))
            return false;
        out = number;
        return true;
    }
    case Kind::Bool: {
        bool value = false;
        if (!readIniBool(values, name, value))
            return false;
        out = value;
        return true;
    }
    case Kind::Int: {
        int number = 0;
        if (!readIniInt(values, name, number) || number < entry.min || number > entry.max)
            return false;
        out = number;
        return true;
    }
    case Kind::Text:
        // Text is tested as it stands in the map, untrimmed. Any trimming is done later by
        // convert.
        out = values.value(name).toString();
        return textPasses(entry.check, out.toString());
    }
    return false;
}

// The ports and the temporary folder the INI text would set, under their
// setting keys, to be checked as a whole before anything is written. Values
// that do not read are left to their entries, which name them.
QVariantHash iniConfigurationChanges(const QMap<QString, QVariant>& values)
{
    // Only these six service ports and their enable flags, plus the administration port, feed the
    // check as a whole. The secure UPS port is not read from the INI text.
    static const QStringList portNames{
        QStringLiteral("wado/study_web_service/port"),      QStringLiteral("dicom/store_service/unsecure/port"),
        QStringLiteral("dicom/mwl_service/unsecure/port"),  QStringLiteral("dicom/ups_service/unsecure/port"),
        QStringLiteral("dicom/store_service/secure/port"),  QStringLiteral("dicom/mwl_service/secure/port")};
    QVariantHash changes;
    // number and flag are reused across the reads, and a value is inserted only when its read
    // succeeds.
    int number = 0;
    bool flag = false;
    if (readIniPort(values, QStringLiteral("http_server/port"), number))
        changes.insert(SettingsKeys::Http::Port, number);
    for (const QString& name : portNames) {
        if (readIniPort(values, name, number))
            changes.insert(name, number);
        // The enable key is the port key's folder plus "/enabled": "dicom/mwl_service/secure/port"
        // gives "dicom/mwl_service/secure/enabled".
        const QString enabled = name.left(name.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/enabled");
        if (readIniBool(values, enabled, flag))
            changes.insert(enabled, flag);
    }
    const QString folder = QStringLiteral("storage/dcm_temporary_folder");
    // An unset folder value is left out, so the check does not judge a value the import will skip.
    if (values.contains(folder) && !ImportIni::isUnsetSetting(folder, values.value(folder)))
        changes.insert(SettingsKeys::Services::DicomTemporaryFolder, values.value(folder));
    return changes;
}

// Used for storage failures, which answer 500. Invalid values answer 400 through invalidIniSetting
// instead.
Http::ResponseData writeFailed(const Connection& connection, const QString& name)
{
    Log::error(QStringLiteral("Failed to apply setting:") + name, LogRanks::http);
    rollBackImport(connection);
    return Http::internalServerError();
}

// The SMTP account of the import: login and password together, or neither
// (a relay without AUTH, both given empty). A login alone keeps the stored
// password, a password alone the stored login. Empty when it is applied;
// otherwise the reason it is refused.
QString applySmtpAccount(const QMap<QString, QVariant>& values, const Connection& connection, bool& written)
{
    // Starts true, so a file with neither key, or a refused account, is not reported as a failed
    // write.
    written = true;
    const bool userGiven = values.contains(SMTP_USER);
    const bool passwordGiven = values.contains(SMTP_PASSWORD);
    if (!userGiven && !passwordGiven)
        return QString();
    const QString user = values.value(SMTP_USER).toString().trimmed();
    const QString password = values.value(SMTP_PASSWORD).toString();
    // noLogin means the login key is present but blank after trimming. Traces: user "" with
    // password "" clears both. User "bob" alone writes only the login, and password "x" alone
    // writes only the password. User "" with password "x", or user "bob" with password "", is
    // refused.
    const bool noLogin = userGiven && user.isEmpty();
    if (noLogin && !password.isEmpty())
        return QStringLiteral("a password without a login");
    if (passwordGiven && password.isEmpty() && !noLogin)
        return QStringLiteral("a login without a password");
    SmtpSettings* smtp = SmtpSettings::instance();
    if (userGiven)
        written = smtp->setSmtpUser(noLogin ? QString(QLatin1String("")) : user, connection);
    // The password is written only after the login write succeeded. A blank login also clears the
    // stored password, even when the file gives no password key.
    if (written && (passwordGiven || noLogin))
        written = smtp->setSmtpPassword(noLogin ? QString() : password, connection);
    return QString();
}

} // namespace

Http::ResponseData importIni(const QByteArray& body)
{
    // Not const, so that unset entries can be removed below.
    QMap<QString, QVariant> values = SettingsParser::loadSettingsMapFromMemory(body);
    // The check as a whole runs before any transaction opens, so a refusal here touches neither
    // the table nor the running settings.
    const QVariantHash changes = iniConfigurationChanges(values);
    const QString problem = Common::configurationProblem(changes);
    if (!problem.isEmpty()) {
        Log::warning(QStringLiteral("INI import: ") + problem, LogRanks::http);
        return Http::badRequest(problem);
    }
    QStringList unset;
    // The unset keys are collected first and removed after the loop, because removing entries
    // while iterating over the map would invalidate the iterator.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // An empty SMTP login or password says "no AUTH", not "unset".
        if (it.key() == SMTP_USER || it.key() == SMTP_PASSWORD)
            continue;
        if (ImportIni::isUnsetSetting(it.key(), it.value())) {
            Log::warning(QStringLiteral("INI import: skipped unset setting '%1'").arg(it.key()), LogRanks::http);
            unset << it.key();
        }
    }
    for (const QString& name : unset)
        values.remove(name);

    Connection connection(new SqlConnection);
    if (!connection->isOpen() || !connection->startTransaction())
        return Http::internalServerError();

    // Every failure path below discards the batch before rolling back. The batch is committed only
    // after the transaction commits.
    SettingsChangeBatch batch;
    for (const IniEntry& entry : iniEntries()) {
        if (entry.name == LOGIN_PAIR) {
            const QString login = values.value(LOGIN_PAIR).toString();
            const QString password = values.value(QStringLiteral("web_admin/password")).toString();
            // When only one of the login and the password is given, the pair is skipped with a
            // warning, not refused, and the stored pair stays.
            if (login.trimmed().isEmpty() != password.trimmed().isEmpty()) {
                Log::warning(QStringLiteral("INI import: skipped unset setting '%1'")
                                 .arg(QStringLiteral("web_admin/login, web_admin/password")),
                             LogRanks::http);
                continue;
            }
            if (login.trimmed().isEmpty())
                continue;
            // The same policy as a change through the login route.
            QString policy = Common::webLoginProblem(login.toLower());
            if (policy.isEmpty())
                policy = Common::webPasswordProblem(password);
            if (!policy.isEmpty()) {
                batch.discard();
                return invalidIniSetting(connection, LOGIN_PAIR, policy);
            }
            if (!HttpServiceSettings::instance()->changeLoginData(login, password, connection)) {
                batch.discard();
                return writeFailed(connection, LOGIN_PAIR);
            }
            continue;
        }
        if (entry.name == SMTP_USER) {
            bool written = true;
            const QString refusal = applySmtpAccount(values, connection, written);
            if (!refusal.isEmpty()) {
                batch.discard();
                return invalidIniSetting(connection, SMTP_USER, refusal);
            }
            if (!written) {
                batch.discard();
                return writeFailed(connection, SMTP_USER);
            }
            continue;
        }
        QString name = entry.name;
        // When "overwrite_image" is absent, the key with its section is tried instead. Errors then
        // name the key that was actually read.
        if (name == OVERWRITE && !values.contains(name))
            name = QStringLiteral("storage/overwrite_image");
        // Absent keys are skipped and keep their stored values, so a partial INI file changes only
        // what it names.
        if (!values.contains(name))
            continue;
        QVariant value;
        if (!readEntry(entry, values, name, value)) {
            batch.discard();
            return invalidIniSetting(connection, name, entry.reason);
        }
        // Conversion comes after the check, so the bounds apply to the value as given. A
        // garbage-collector entry of 1 minute passes and is written as 1 hour.
        if (entry.convert)
            value = entry.convert(value);
        if (!entry.write(value, connection)) {
            const QString logged = entry.name == GARBAGE_COLLECTOR ? QStringLiteral("garbage_collector_freq")
                                                                  : entry.name;
            batch.discard();
            return writeFailed(connection, logged);
        }
    }
    // A failed commit also reloads every group through rollBackImport, so the running values match
    // the table again.
    if (!connection->commitTransaction()) {
        batch.discard();
        rollBackImport(connection);
        return Http::internalServerError();
    }
    batch.commit();
    // Runs only after the commit, with the changes computed before the transaction. Its folder is
    // the INI value cleaned by makeNewTemporaryFolder, not the native-path form that was written.
    Common::makeNewTemporaryFolder(changes);
    Log::info(QStringLiteral("Success apply ini settings"), LogRanks::http);
    return Http::success();
}

} // namespace SettingsBackup
