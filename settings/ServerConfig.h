/*
 * A plain aggregate with no methods and no invariants. Every field is public and has an in-class
 * default, so a default-constructed value is already a complete configuration, and a reader only
 * overwrites the fields its text names. The regional time-outs are in milliseconds, like the int
 * ms arguments of the RegionalPacsSettings setters.
 */
#pragma once

#include <QString>

// A whole server configuration as read from an INI text. Every member holds
// what the text gives or its own default (which is not always the default of
// the settings group the import writes it to).
struct ServerConfig
{
    bool wadoEnabled = false;
    // 8080 here, while ServicesSettings::serviceUnsecWadoPort() falls back to 8010 when nothing is
    // stored.
    int wadoPort = 8080;
    int httpPort = 8000;
    QString webAdminLogin;
    QString webAdminPassword;
    int webAdminSessionTimeout = 1800;
    QString masterCookie;
    QString acceptableAddress;
    bool overwriteImage = false;
    QString aeTitle;
    bool acceptUnknown = false;
    int storeUnsecurePort = 3000;
    int mwlUnsecurePort = 3001;
    int upsUnsecurePort = 3002;
    // 512 here, while ServicesSettings::freeDiskSpaceLimit() falls back to 2048. That getter also
    // reads a stored 0 or less as 2048, so a 0 here cannot switch the limit off through it.
    int freeDiskSpaceLimit = 512;
    QString temporaryFolder;
    bool exchangeEnabled = false;
    QString exchangeHost;
    QString exchangeName;
    int exchangePort = 5672;
    QString exchangeUser;
    QString exchangePassword;
    int exchangeChannel = 1;
    QString exchangeUrl;
    // The three unsecure services start enabled here, whereas their ServicesSettings getters read
    // false when nothing is stored.
    bool storeUnsecureEnabled = true;
    bool mwlUnsecureEnabled = true;
    bool upsUnsecureEnabled = true;
    bool storeSecureEnabled = false;
    int storeSecurePort = 3100;
    bool mwlSecureEnabled = false;
    int mwlSecurePort = 3101;
    bool upsSecureEnabled = false;
    int upsSecurePort = 3102;
    bool cutAccessionAndStudyIdToStandard = false;
    QString tlsCertsPath;
    QString tlsTrustedCertsPath;
    QString tlsScuPrivateKey;
    QString tlsScuPublicCert;
    QString tlsScpPrivateKey;
    QString tlsScpPublicCert;
    int garbageCollectorStartFrequency = 1440;
    int diskFreeSpaceCheckFrequency = 30;
    int compressionLevel = -1;
    int compressAfter = -1;
    int autoremoveStoreDays = -1;
    int autoremoveThreshold = -1;
    bool autoremoveByStorageEnabled = false;
    bool autoremoveByStorageConfirmed = false;
    bool removeNotUploadedEnabled = false;
    int compressionTaskCount = 30;
    int autoremoveTaskCount = 30;
    int regionalPacsTaskCount = 30;
    int workerThreadCount = 1;
    int workerDelay = 5000;
    int autoremoveByStorageTaskCount = 100;
    bool regionalEnabled = false;
    QString regionalAeTitle;
    QString regionalAddress;
    int regionalPort = 0;
    bool regionalUseTls = false;
    bool regionalExtendedSearchEnabled = false;
    // RegionalPacsSettings stores the "As it is" choice as empty text, and its getter gives a null
    // string for it.
    QString regionalPreferredTs;
    bool regionalStorageCommitmentEnabled = false;
    int regionalStorageCommitmentInterval = 60000;
    int regionalConnectionTimeout = 30000;
    int regionalTcpConnectionTimeout = 10000;
    int regionalUploadTimeout = 15000;
    // Equals the lifetime fixed in RegionalPacsSettings. Its setter stores nothing, so whatever
    // this holds, the lifetime stays 120000 ms.
    int regionalAssociationTimeout = 120000;
    QString regionalCertFilename;
    QString loggerLevel;
    int loggerMaxFileSize = 10485760;
    int loggerMaxFileCount = 10;
    QString loggerFilesPath;
    int eventLifetime = 24;
    int eventCheckInterval = 10;
    int eventAttemptsProcessEvent = 5;
    int notificationsStorageFreeSpaceLimit = -1;
    QString notificationsTargetEmail;
    QString smtpHost;
    int smtpPort = 110;
    QString smtpUser;
    QString smtpPassword;
    int smtpConnectionType = 0;
    int importChunkSize = 512;
    int importSessionTimeout = 180;
    bool risNotificationsEnabled = false;
    QString risAddress;
    int risPort = 5700;
};
