#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// The log's level, directory, file size and file count, plus the built-in
// values the log uses until the stored ones have loaded.
class LogingSettings : public BaseSettings, public SettingsSingltoneTemlate<LogingSettings>
{
    Q_OBJECT
public:
    explicit LogingSettings(QObject* parent = nullptr);
    ~LogingSettings() override;

    QString getLogLevel() const;
    int getLogMaxFileSizeMb() const;
    // The size in bytes, computed in 64 bits: a stored size of 2048 MB or
    // more no longer wraps into a negative limit. A negative size reads 0.
    qint64 getLogMaxFileSize() const;
    int getLogMaxFileCount() const;
    QString getLogDir() const;

    bool setLogLevel(const QString& level, QSharedPointer<SqlConnection> connection);
    bool setLogMaxFileSizeMb(int megabytes, QSharedPointer<SqlConnection> connection);
    bool setLogMaxFileCount(int count, QSharedPointer<SqlConnection> connection);
    bool setLogDir(const QString& dir, QSharedPointer<SqlConnection> connection);

    static QString defaultLogLevel() { return QStringLiteral("TRACE"); }
    // /var/log/quarvine-dicom-server, or QUARVINE_LOG_DIR when set (tests).
    static QString defaultLogDir();
    static qint64 defaultMaxFileSize() { return 104857600; }
    static int defaultMaxFileCount() { return 20; }
};
