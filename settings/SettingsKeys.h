#pragma once

#include <QString>

// The server's default AE title and the transfer-syntax choice that means
// "no conversion".
const QString PACS_QUARVINE_AE_TITLE = QStringLiteral("PACS_Quarvine");
const QString AS_IT_IS = QStringLiteral("As it is");

// Keys of the SETTINGS table, by area. The texts are stored in existing
// databases: spelling mistakes in them are part of the format.
namespace SettingsKeys {

namespace Logging {
const QString Level = QStringLiteral("LoggingsSettings/log-level");
const QString MaxFileSize = QStringLiteral("LoggingsSettings/max-file-size");
const QString MaxFileCount = QStringLiteral("LoggingsSettings/max-file-count");
const QString Dir = QStringLiteral("LoggingsSettings/dir-path");
} // namespace Logging

namespace Services {
const QString ServiceUnsecStoreEnable = QStringLiteral("dicom/store_service/unsecure/enabled");
const QString ServiceUnsecStorePort = QStringLiteral("dicom/store_service/unsecure/port");
const QString DicomAeTitle = QStringLiteral("dicom/ae_title");
const QString AssociationFromAnyEnable = QStringLiteral("dicom/accept_unknown");
const QString CutAccessionAndStudyIdToStandard = QStringLiteral("dicom/cut_accession_and_studyid_to_standard");
const QString ServiceUnsecMwlEnable = QStringLiteral("dicom/mwl_service/unsecure/enabled");
const QString ServiceUnsecMwlPort = QStringLiteral("dicom/mwl_service/unsecure/port");
const QString ServiceUnsecUpsEnable = QStringLiteral("dicom/ups_service/unsecure/enabled");
const QString ServiceUnsecUpsPort = QStringLiteral("dicom/ups_service/unsecure/port");
const QString ServiceSecStoreEnable = QStringLiteral("dicom/store_service/secure/enabled");
const QString ServiceSecStorePort = QStringLiteral("dicom/store_service/secure/port");
const QString ServiceSecMwlEnable = QStringLiteral("dicom/mwl_service/secure/enabled");
const QString ServiceSecMwlPort = QStringLiteral("dicom/mwl_service/secure/port");
const QString ServiceSecUpsEnable = QStringLiteral("dicom/ups_service/secure/enabled");
const QString ServiceSecUpsPort = QStringLiteral("dicom/ups_service/secure/port");
const QString ServiceUnsecWadoEnable = QStringLiteral("wado/study_web_service/enabled");
const QString ServiceUnsecWadoPort = QStringLiteral("wado/study_web_service/port");
// The most results one DICOMweb search answers; more are cut with a warning.
const QString WadoMaxResults = QStringLiteral("wado/study_web_service/max-results");
// The most answers one C-FIND gives; the search ends there, with a warning
// in the log.
const QString FindMaxResults = QStringLiteral("dicom/find_max_results");
const QString DicomTemporaryFolder = QStringLiteral("dicom/temporary_folder");
const QString FreeDiskSpaceLimit = QStringLiteral("dicom/free_disk_space_limit");
// The importer's calling AE title; it was built in and is a setting now, with
// the same default, so an installation can change it.
const QString ImportAeTitle = QStringLiteral("dicom/import_ae_title");
// Caps on DICOM connections whose association request has not arrived yet,
// per peer address and per port in total.
const QString UnassociatedPerAddress = QStringLiteral("dicom/unassociated_connections_per_address");
const QString UnassociatedTotal = QStringLiteral("dicom/unassociated_connections_total");
// How long, in milliseconds, a request waits for a database connection
// while all DB_MAX_CONNECTION are in use, before it fails as "busy".
const QString DatabaseConnectionWait = QStringLiteral("database/connection_wait_ms");
// The memory, in MiB, that all retrieves of the process together may hold in
// read and decoded instances; 0 or less: derived from the machine's memory.
const QString RetrieveDecodeBudgetMb = QStringLiteral("dicom/retrieve_decode_budget_mb");
} // namespace Services

namespace Archiving {
const QString CompressionLevel = QStringLiteral("archiving/compression/level");
const QString StoreDays = QStringLiteral("archiving/autoremove/store_days");
const QString CompressAfter = QStringLiteral("archiving/compression/compress_after");
} // namespace Archiving

namespace Workers {
const QString CompressionTaskCount = QStringLiteral("workers/compression_task_count");
const QString AutoremoveTaskCount = QStringLiteral("workers/autoremove_task_count");
const QString RegionalPacsTaskCount = QStringLiteral("workers/regional_pacs_task_count");
const QString ThreadCount = QStringLiteral("workers/thread_count");
const QString Delay = QStringLiteral("workers/delay");
const QString AutoremoveByStorageTaskCount = QStringLiteral("workers/autoremove_by_storage_task_count");
} // namespace Workers

namespace Autoremove {
const QString ByStorageEnabled = QStringLiteral("autoremove/by_storage_enabled");
const QString ByStorageConfirmed = QStringLiteral("autoremove/by_storage_confirmed");
const QString RemoveNotUploadedEnabled = QStringLiteral("autoremove/remove_not_uploaded_enabled");
const QString Threshold = QStringLiteral("autoremove/threshold");
} // namespace Autoremove

namespace Storage {
const QString DiskFreeSpaceCheckFrequency = QStringLiteral("storage/disk_free_space_check_frequency");
const QString NotifyFreeSpaceLimit = QStringLiteral("storage/notifyFreeSpaceLimit");
const QString OverwriteImage = QStringLiteral("storage/ovewrite-image");
const QString GarbageCollectorStartFrequency = QStringLiteral("storage/garbage_collector_start_frequency");
} // namespace Storage

namespace RegionalPacs {
const QString Enabled = QStringLiteral("regional_pacs/enabled");
const QString ExtSearch = QStringLiteral("regional_pacs/extended_search_enabled");
const QString PrefTransSyntax = QStringLiteral("regional_pacs/preferred_ts");
const QString StorCom = QStringLiteral("regional_pacs/storage_commitment_enabled");
const QString StorageCommitmentInterval = QStringLiteral("regional_pacs/storage_commitment_interval");
const QString DcmConnectionTimeout = QStringLiteral("regional_pacs/dcm_connection_timeout");
const QString TcpConnectionTimeout = QStringLiteral("regional_pacs/tcp_connection_timeout");
const QString UploadTimeout = QStringLiteral("regional_pacs/upload_timeout");
const QString AssociationTimeout = QStringLiteral("regional_pacs/association_timeout");
const QString Cert = QStringLiteral("regional_pacs/cert");
const QString AeTitle = QStringLiteral("regional_pacs/ae_title");
const QString Address = QStringLiteral("regional_pacs/address");
const QString Port = QStringLiteral("regional_pacs/port");
const QString SecuredConnection = QStringLiteral("regional_pacs/use_tls");
const QString RefusalRetryDelays = QStringLiteral("regional_pacs/refusal_retry_delays");
const QString RefusalAttempts = QStringLiteral("regional_pacs/refusal_attempts");
} // namespace RegionalPacs

namespace Events {
const QString Lifetime = QStringLiteral("EventsSettings/lifetime");
const QString CheckInterval = QStringLiteral("EventsSettings/check_interval");
const QString AttemptsProcess = QStringLiteral("EventsSettings/attempts_process_event");
const QString RetryDelays = QStringLiteral("EventsSettings/retry_delays");
} // namespace Events

namespace Smtp {
const QString Host = QStringLiteral("smtp/smtpHost");
const QString Port = QStringLiteral("smtp/smtpPort");
const QString User = QStringLiteral("smtp/smtpUser");
const QString Password = QStringLiteral("smtp/smtpPassword");
const QString ConType = QStringLiteral("smtp/smtpConType");
const QString NotifyTargetEmail = QStringLiteral("smtp/notifyTargetEmail");
} // namespace Smtp

namespace Exchange {
const QString Enabled = QStringLiteral("exchange/enabled");
const QString Host = QStringLiteral("exchange/host");
const QString Port = QStringLiteral("exchange/port");
const QString Channel = QStringLiteral("exchange/channel");
const QString Url = QStringLiteral("exchange/url");
const QString User = QStringLiteral("exchange/user");
const QString Name = QStringLiteral("exchange/name");
const QString Password = QStringLiteral("exchange/password");
} // namespace Exchange

namespace Http {
const QString Port = QStringLiteral("HttpServiceSettings/http-port");
const QString WebLogin = QStringLiteral("HttpServiceSettings/web-login");
const QString WebPassword = QStringLiteral("HttpServiceSettings/web-password");
const QString WebLifetime = QStringLiteral("HttpServiceSettings/web-lifetime");
const QString AcceptAddress = QStringLiteral("HttpServiceSettings/web-accept-address");
const QString WebMasterCookie = QStringLiteral("HttpServiceSettings/web-mastercookie");
const QString MaxHttpPayloadSize = QStringLiteral("HttpServiceSettings/import/max-http-payload-size");
const QString ImportSessionTimeout = QStringLiteral("HttpServiceSettings/import/session-timeout");
// Addresses of reverse proxies whose forwarding headers name the client,
// separated by commas; empty: every client is its TCP peer.
const QString TrustedProxies = QStringLiteral("HttpServiceSettings/trusted-proxies");
// Origins of web pages (such as "https://viewer.example:8443") that may read
// the answers of the administration and DICOMweb ports, separated by commas;
// empty: none.
const QString CorsOrigins = QStringLiteral("HttpServiceSettings/cors-origins");
} // namespace Http

namespace Cert {
const QString Path = QStringLiteral("CERT/tls/certs-path");
const QString TrustedCertsPath = QStringLiteral("CERT/tls/trusted-certs-path");
const QString ScuPrivateKeyPath = QStringLiteral("CERT/tls/scu_private_key");
const QString ScuPublicCertPath = QStringLiteral("CERT/tls/scu_public_cert");
const QString ScpPrivateKeyPath = QStringLiteral("CERT/tls/scp_private_key");
const QString ScpPublicCertPath = QStringLiteral("CERT/tls/scp_public_cert");
// The TLS profile of DICOM connections, both ways: "BCP195" (TLS 1.2 or
// later, ECDHE with AES-GCM) or "AES" (TLS 1.2 with AES128-SHA) for older
// peers that speak nothing else.
const QString TlsProfile = QStringLiteral("CERT/tls/profile");
} // namespace Cert

namespace Hl7 {
// How many connections a client link may keep to its peer at once, each
// carrying one unanswered status message; the other HL7 keys are read with
// the link settings.
const QString ClientLinkConnections = QStringLiteral("hl7/client_link_connections");
} // namespace Hl7

} // namespace SettingsKeys
