/*
 * Declares SmtpSettings both as a BaseSettings group and as the singleton that SettingsLoader
 * reaches through instance(). Each getter reads one stored key, and each setter writes one key
 * through the SqlConnection it is given and returns a bool.
 */
#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// The mail server of notification e-mails. The password is stored scrambled.
class SmtpSettings : public BaseSettings, public SettingsSingltoneTemlate<SmtpSettings>
{
    Q_OBJECT
public:
    explicit SmtpSettings(QObject* parent = nullptr);
    ~SmtpSettings() override;

    QString smtpHost() const;
    int smtpPort() const;
    QString smtpUser() const;
    QString smtpPassword() const;
    // 0 "TCP", 1 "SSL", 2 "TLS"; a stored value outside 0..3 reads as 0.
    int smtpConType() const;
    QString notifyTargetEmail() const;

    // Setters store values without range checks; smtpConType() limits its value only when it is
    // read.
    bool setSmtpHost(const QString& host, QSharedPointer<SqlConnection> connection);
    bool setSmtpPort(int port, QSharedPointer<SqlConnection> connection);
    bool setSmtpUser(const QString& user, QSharedPointer<SqlConnection> connection);
    bool setSmtpPassword(const QString& password, QSharedPointer<SqlConnection> connection);
    bool setSmtpConType(int type, QSharedPointer<SqlConnection> connection);
    bool setNotifyTargetEmail(const QString& email, QSharedPointer<SqlConnection> connection);
};
