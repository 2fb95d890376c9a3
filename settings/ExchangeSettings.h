#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// The AMQP broker connection. The password is stored scrambled.
class ExchangeSettings : public BaseSettings, public SettingsSingltoneTemlate<ExchangeSettings>
{
    Q_OBJECT
public:
    explicit ExchangeSettings(QObject* parent = nullptr);
    ~ExchangeSettings() override;

    bool exchangeIsEnabled() const;
    QString exchangeHost() const;
    int exchangePort() const;
    int exchangeChannel() const;
    QString exchangeUrl() const;
    QString exchangeUser() const;
    // The exchange name: stored and shown only.
    QString exchangeName() const;
    // The unscrambled password; the built-in account word when none is stored.
    QString exchangePassword() const;

    bool setExchangeIsEnabled(bool enabled, QSharedPointer<SqlConnection> connection);
    bool setExchangeHost(const QString& host, QSharedPointer<SqlConnection> connection);
    bool setExchangePort(int port, QSharedPointer<SqlConnection> connection);
    bool setExchangeChannel(int channel, QSharedPointer<SqlConnection> connection);
    bool setExchangeUrl(const QString& url, QSharedPointer<SqlConnection> connection);
    bool setExchangeUser(const QString& user, QSharedPointer<SqlConnection> connection);
    bool setExchangeName(const QString& name, QSharedPointer<SqlConnection> connection);
    bool setExchangePassword(const QString& password, QSharedPointer<SqlConnection> connection);

    // The default user name and password of the broker account: "guest",
    // unless QUARVINE_DEFAULT_AMQP_ACCOUNT gives another word.
    static QString defaultAccount();
};
