#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

#include <QStringList>

// Key and certificate files of DICOM over TLS. Every path but the folder
// itself defaults to a fixed name inside the folder.
class CertSettings : public BaseSettings, public SettingsSingltoneTemlate<CertSettings>
{
    Q_OBJECT
public:
    explicit CertSettings(QObject* parent = nullptr);
    ~CertSettings() override;

    QString certsPath() const;
    // Creates the trusted folder when missing; empty when that fails.
    QString certTrustedDirPath() const;
    // The trusted folder as configured, without creating it.
    QString configuredTrustedDirPath() const;
    QString certClientPrivatePath() const;
    QString certClientPublicPath() const;
    QString certServerPrivatePath() const;
    QString certServerPublicPath() const;
    // Full paths of the *.cer and *.crt files (no links, no sub-folders) in
    // the trusted folder; empty when there is no such folder.
    QStringList getTrustedCertificates() const;
    // "BCP195" unless set; "AES" for older peers.
    QString tlsProfile() const;

    bool setCertsPath(const QString& path, QSharedPointer<SqlConnection> connection);
    bool setCertTrustedDirPath(const QString& path, QSharedPointer<SqlConnection> connection);
    bool setCertClientPrivatePath(const QString& path, QSharedPointer<SqlConnection> connection);
    bool setCertClientPublicPath(const QString& path, QSharedPointer<SqlConnection> connection);
    bool setCertServerPrivatePath(const QString& path, QSharedPointer<SqlConnection> connection);
    bool setCertServerPublicPath(const QString& path, QSharedPointer<SqlConnection> connection);

private:
    QString inCertsPath(const QString& fileName) const;
};
