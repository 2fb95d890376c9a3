#pragma once

#include <mutex>
#include <shared_mutex>

#include <QVector>

#include "core/AETitle.h"
#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"


// The upstream ("regional") archive: whether the server works with one, where
// it is, its time-outs, the transfer syntax of uploads and its certificate.
class RegionalPacsSettings : public BaseSettings, public SettingsSingltoneTemlate<RegionalPacsSettings>
{
    Q_OBJECT
public:
    explicit RegionalPacsSettings(QObject* parent = nullptr);
    ~RegionalPacsSettings() override;

    bool regionalEnabled() const;
    bool regionalExtSearch() const;
    // Null when uploads keep the stored transfer syntax.
    QString regionalPrefTransSyntax() const;
    bool regionalStorCom() const;
    int regionalStorComTimeInterval() const;
    int regionalDcmConnTimeout() const;
    int regionalTcpConnTimeout() const;
    int regionalUploadTimeout() const;
    int regionalAssocLifetime() const;
    QString getRegionalCertificateFilePath() const;
    QString aeTitle() const;
    QString address() const;
    int port() const;
    bool securedConnection() const;
    // Seconds to wait before each new attempt at a series the upstream
    // archive refused (the last one holds for every later attempt), and the
    // attempts before such a series is given up.
    QVector<int> refusalRetryDelays() const;
    int refusalAttempts() const;

    // The upstream archive as an AE-title record, built anew on every call.
    AETitle regionalAeTitle() const;
    // The certificate contents, read from disk once and then kept. A path
    // outside the certificate folders is refused and reads as empty.
    QByteArray getRegionalCertificate() const;
    // Deletes the certificate file (only inside the certificate folders) and
    // clears the stored path.
    bool removeRegionalCert(QSharedPointer<SqlConnection> connection);

    bool setRegionalEnabled(bool enabled, QSharedPointer<SqlConnection> connection);
    bool setRegionalExtSearch(bool enabled, QSharedPointer<SqlConnection> connection);
    // "As it is" is stored as the empty text.
    bool setRegionalPrefTransSyntax(const QString& transferSyntax, QSharedPointer<SqlConnection> connection);
    bool setRegionalStorCom(bool enabled, QSharedPointer<SqlConnection> connection);
    bool setRegionalStorComTimeInterval(int ms, QSharedPointer<SqlConnection> connection);
    bool setRegionalDcmConnTimeout(int ms, QSharedPointer<SqlConnection> connection);
    bool setRegionalTcpConnTimeout(int ms, QSharedPointer<SqlConnection> connection);
    bool setRegionalUploadTimeout(int ms, QSharedPointer<SqlConnection> connection);
    // The lifetime is fixed at 120000 ms: nothing is stored.
    bool setRegionalAssocLifetime(int ms, QSharedPointer<SqlConnection> connection);
    bool setRegionalCertificateFilePath(const QString& path, QSharedPointer<SqlConnection> connection);
    bool setAeTitle(const QString& aeTitle, QSharedPointer<SqlConnection> connection);
    bool setAddress(const QString& address, QSharedPointer<SqlConnection> connection);
    bool setPort(int port, QSharedPointer<SqlConnection> connection);
    bool setSecuredConnection(bool secured, QSharedPointer<SqlConnection> connection);

    // True when the certificate path lies inside the TLS folder or the
    // trusted-certificate folder of the certificate settings.
    static bool isAllowedCertificatePath(const QString& path);

private:
    mutable std::mutex m_certificateMutex; // guards m_certificate
    mutable QByteArray m_certificate;
};
