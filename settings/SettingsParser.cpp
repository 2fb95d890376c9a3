/*
 * Turns INI text into a ServerConfig in two steps. loadSettingsMapFromMemory() flattens the text
 * into "section/key" strings holding text only. loadFromMemory() then walks three static tables,
 * one per member type; each row binds a ServerConfig member pointer to its accepted keys and its
 * default. A row's value comes from the first of its keys present in the map and is converted by
 * the row's type, and a row with no key present keeps its default. A new setting needs only a row
 * in the table of its type.
 */
#include "settings/SettingsParser.h"

#include <QStringList>
#include <QTextStream>

#include <vector>

namespace {
// One table row: a pointer to the ServerConfig member of type T, the keys read for it in order of
// preference, and the value used when none of them is present.
template <typename T>
struct Member
{
    T ServerConfig::*field;
    QStringList keys;
    T defaultValue;
};

// The first key of the list present in the map gives the value text, even
// an empty one; `found` is false when none is present.
QString lookup(const QMap<QString, QVariant>& map, const QStringList& keys, bool& found)
{
    // Keys are tried in list order, so a name listed first wins over a later alias: with both
    // overwrite_image and storage/overwrite_image in the text, overwrite_image is read.
    for (const QString& key : keys) {
        const auto it = map.constFind(key);
        if (it != map.constEnd()) {
            found = true;
            return it.value().toString();
        }
    }
    found = false;
    return QString();
}

// Defined before the three tables in this translation unit, so dynamic initialization gives it its
// value before textMembers copies it into its rows.
const QString placeholder = SettingsParser::placeholderWord();

// Booleans convert by QVariant's string rule: empty, "0" and "false" in any case are false, and
// any other text is true, so "yes" and "2" both read as true. A key present with an empty value
// therefore reads false even where the default is true, as for the unsecure DICOM services.
const std::vector<Member<bool>> boolMembers = {
    {&ServerConfig::wadoEnabled, {"wado/study_web_service/enabled", "enable_wado_study_web_service"}, false},
    {&ServerConfig::overwriteImage, {"overwrite_image", "storage/overwrite_image", "storage/ovewrite-image"}, false},
    {&ServerConfig::acceptUnknown, {"dicom/accept_unknown"}, false},
    {&ServerConfig::exchangeEnabled, {"exchange/enabled"}, false},
    {&ServerConfig::storeUnsecureEnabled, {"dicom/store_service/unsecure/enabled"}, true},
    {&ServerConfig::mwlUnsecureEnabled, {"dicom/mwl_service/unsecure/enabled"}, true},
    {&ServerConfig::upsUnsecureEnabled, {"dicom/ups_service/unsecure/enabled"}, true},
    {&ServerConfig::storeSecureEnabled, {"dicom/store_service/secure/enabled"}, false},
    {&ServerConfig::mwlSecureEnabled, {"dicom/mwl_service/secure/enabled"}, false},
    {&ServerConfig::upsSecureEnabled, {"dicom/ups_service/secure/enabled"}, false},
    {&ServerConfig::cutAccessionAndStudyIdToStandard, {"dicom/cut_accession_and_studyid_to_standard"}, false},
    {&ServerConfig::autoremoveByStorageEnabled, {"autoremove/by_storage_enabled"}, false},
    {&ServerConfig::autoremoveByStorageConfirmed, {"autoremove/by_storage_confirmed"}, false},
    {&ServerConfig::removeNotUploadedEnabled, {"autoremove/remove_not_uploaded_enabled"}, false},
    {&ServerConfig::regionalEnabled, {"regional_pacs/enabled"}, false},
    {&ServerConfig::regionalUseTls, {"regional_pacs/use_tls"}, false},
    {&ServerConfig::regionalExtendedSearchEnabled, {"regional_pacs/extended_search_enabled"}, false},
    {&ServerConfig::regionalStorageCommitmentEnabled, {"regional_pacs/storage_commitment_enabled"}, false},
    {&ServerConfig::risNotificationsEnabled, {"ris/notifications_enabled"}, false},
};

// Integers are read in base 10 with no success check, so text that is not a whole number, such as
// "80x" or an empty value, gives 0 rather than the row's default; text out of int range also gives
// 0.
const std::vector<Member<int>> intMembers = {
    {&ServerConfig::wadoPort, {"wado/study_web_service/port", "wado_study_service_port"}, 8080},
    {&ServerConfig::httpPort, {"http_server/port", "http/port"}, 8000},
    {&ServerConfig::webAdminSessionTimeout, {"web_admin/session_timeout"}, 1800},
    {&ServerConfig::storeUnsecurePort, {"dicom/store_service/unsecure/port"}, 3000},
    {&ServerConfig::mwlUnsecurePort, {"dicom/mwl_service/unsecure/port"}, 3001},
    {&ServerConfig::upsUnsecurePort, {"dicom/ups_service/unsecure/port"}, 3002},
    {&ServerConfig::freeDiskSpaceLimit, {"storage/free_disk_space_limit"}, 512},
    {&ServerConfig::exchangePort, {"exchange/port"}, 5672},
    {&ServerConfig::exchangeChannel, {"exchange/channel"}, 1},
    {&ServerConfig::storeSecurePort, {"dicom/store_service/secure/port"}, 3100},
    {&ServerConfig::mwlSecurePort, {"dicom/mwl_service/secure/port"}, 3101},
    {&ServerConfig::upsSecurePort, {"dicom/ups_service/secure/port"}, 3102},
    {&ServerConfig::garbageCollectorStartFrequency, {"storage/garbage_collector_start_frequency"}, 1440},
    {&ServerConfig::diskFreeSpaceCheckFrequency, {"storage/disk_free_space_check_frequency"}, 30},
    {&ServerConfig::compressionLevel, {"compression/level"}, -1},
    {&ServerConfig::compressAfter, {"compression/compress_after"}, -1},
    {&ServerConfig::autoremoveStoreDays, {"autoremove/store_days"}, -1},
    {&ServerConfig::autoremoveThreshold, {"autoremove/threshold"}, -1},
    {&ServerConfig::compressionTaskCount, {"workers/compression_task_count"}, 30},
    {&ServerConfig::autoremoveTaskCount, {"workers/autoremove_task_count"}, 30},
    {&ServerConfig::regionalPacsTaskCount, {"workers/regional_pacs_task_count"}, 30},
    {&ServerConfig::workerThreadCount, {"workers/thread_count"}, 1},
    {&ServerConfig::workerDelay, {"workers/delay"}, 5000},
    {&ServerConfig::autoremoveByStorageTaskCount, {"workers/autoremove_by_storage_task_count"}, 100},
    {&ServerConfig::regionalPort, {"regional_pacs/port"}, 0},
    {&ServerConfig::regionalStorageCommitmentInterval, {"regional_pacs/storage_commitment_interval"}, 60000},
    {&ServerConfig::regionalConnectionTimeout, {"regional_pacs/connection_timeout"}, 30000},
    {&ServerConfig::regionalTcpConnectionTimeout, {"regional_pacs/tcp_connection_timeout"}, 10000},
    {&ServerConfig::regionalUploadTimeout, {"regional_pacs/upload_timeout"}, 15000},
    {&ServerConfig::regionalAssociationTimeout, {"regional_pacs/association_timeout"}, 120000},
    {&ServerConfig::loggerMaxFileSize, {"logger/max_file_size"}, 10485760},
    {&ServerConfig::loggerMaxFileCount, {"logger/max_file_count"}, 10},
    {&ServerConfig::eventLifetime, {"events/event_lifetime"}, 24},
    {&ServerConfig::eventCheckInterval, {"events/check_interval"}, 10},
    {&ServerConfig::eventAttemptsProcessEvent, {"events/attempts_process_event"}, 5},
    {&ServerConfig::notificationsStorageFreeSpaceLimit, {"notifications/storage_free_space_limit"}, -1},
    {&ServerConfig::smtpPort, {"smtp/port"}, 110},
    {&ServerConfig::smtpConnectionType, {"smtp/connection_type"}, 0},
    {&ServerConfig::importChunkSize, {"import/chunk_size"}, 512},
    {&ServerConfig::importSessionTimeout, {"import/session_timeout"}, 180},
    {&ServerConfig::risPort, {"ris/port"}, 5700},
};

// Text members take the value text as is, so a key present with an empty value replaces a
// non-empty default such as the exchange host.
const std::vector<Member<QString>> textMembers = {
    {&ServerConfig::webAdminLogin, {"web_admin/login"}, QString()},
    {&ServerConfig::webAdminPassword, {"web_admin/password"}, QString()},
    {&ServerConfig::masterCookie, {"http_server/master_cookie", "master_cookie"}, QString()},
    {&ServerConfig::acceptableAddress, {"http_server/acceptable_address", "acceptable_address"}, QString()},
    {&ServerConfig::aeTitle, {"dicom/ae_title"}, QStringLiteral("IMPORTED_AE_TITLE")},
    {&ServerConfig::temporaryFolder, {"storage/dcm_temporary_folder", "dicom/temporary_folder"}, QString()},
    {&ServerConfig::exchangeHost, {"exchange/host"}, QStringLiteral("127.0.0.1")},
    {&ServerConfig::exchangeName, {"exchange/name"}, QStringLiteral("Quarvine")},
    {&ServerConfig::exchangeUser, {"exchange/user"}, placeholder},
    {&ServerConfig::exchangePassword, {"exchange/password"}, placeholder},
    {&ServerConfig::exchangeUrl, {"exchange/url"}, QStringLiteral("/")},
    {&ServerConfig::tlsCertsPath, {"dicom/tls/certs_path"}, QStringLiteral("../certs")},
    {&ServerConfig::tlsTrustedCertsPath, {"dicom/tls/trusted_certs_path"}, QString()},
    {&ServerConfig::tlsScuPrivateKey, {"dicom/tls/scu_private_key"}, QString()},
    {&ServerConfig::tlsScuPublicCert, {"dicom/tls/scu_public_cert"}, QString()},
    {&ServerConfig::tlsScpPrivateKey, {"dicom/tls/scp_private_key"}, QString()},
    {&ServerConfig::tlsScpPublicCert, {"dicom/tls/scp_public_cert"}, QString()},
    {&ServerConfig::regionalAeTitle, {"regional_pacs/ae_title"}, QString()},
    {&ServerConfig::regionalAddress, {"regional_pacs/address"}, QString()},
    {&ServerConfig::regionalPreferredTs, {"regional_pacs/preferred_ts"}, QString()},
    {&ServerConfig::regionalCertFilename, {"regional_pacs/cert_filename"}, QString()},
    {&ServerConfig::loggerLevel, {"logger/level"}, QStringLiteral("INFO")},
    {&ServerConfig::loggerFilesPath, {"logger/files_path"}, QStringLiteral("../logs")},
    {&ServerConfig::notificationsTargetEmail, {"notifications/target_email"}, QString()},
    {&ServerConfig::smtpHost, {"smtp/host"}, QStringLiteral("127.0.0.1")},
    {&ServerConfig::smtpUser, {"smtp/user"}, placeholder},
    {&ServerConfig::smtpPassword, {"smtp/password"}, placeholder},
    {&ServerConfig::risAddress, {"ris/address"}, QStringLiteral("127.0.0.1")},
};
} // namespace

QMap<QString, QVariant> SettingsParser::loadSettingsMapFromMemory(const QByteArray& text)
{
    QMap<QString, QVariant> map;
    QTextStream stream(text, QIODevice::ReadOnly);
    // setCodec decodes the bytes as UTF-8 whatever the locale's codec is.
    stream.setCodec("UTF-8");
    QString section;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        // Comments are recognized only at the start of a trimmed line; a ';' or '#' after a value
        // stays part of that value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        // A header sets the section for every following line until the next header. The name
        // between the brackets is not trimmed, and "[]" goes back to bare keys.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        // Split at the first '=', so values may contain '=': "url = a=b" gives key url and value
        // a=b. Lines with no '=' are dropped.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString name = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // One pair of surrounding double quotes is removed, which keeps spaces inside them; a lone
        // '"' is kept because the pair needs at least two characters.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString fullKey = section.isEmpty() ? name : section + QLatin1Char('/') + name;
        // insert() replaces an existing entry, so when a key repeats, its last line wins.
        map.insert(fullKey, value);
    }
    return map;
}

ServerConfig SettingsParser::loadFromMemory(const QByteArray& text)
{
    const QMap<QString, QVariant> map = loadSettingsMapFromMemory(text);
    ServerConfig config;
    // found is overwritten by every lookup() call, so one flag serves all three loops.
    bool found = false;
    for (const auto& member : boolMembers) {
        const QString value = lookup(map, member.keys, found);
        config.*member.field = found ? QVariant(value).toBool() : member.defaultValue;
    }
    for (const auto& member : intMembers) {
        const QString value = lookup(map, member.keys, found);
        config.*member.field = found ? value.toInt(nullptr, 10) : member.defaultValue;
    }
    for (const auto& member : textMembers) {
        const QString value = lookup(map, member.keys, found);
        config.*member.field = found ? value : member.defaultValue;
    }
    return config;
}
