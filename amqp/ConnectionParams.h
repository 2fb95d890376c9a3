#pragma once

#include <QString>

namespace Amqp {

// What it takes to reach the broker: filled from the exchange settings in the
// order host, port, channel, url (virtual host), user, password.
struct ConnectionParams {
    QString host;
    int port = 5672;
    int channel = 1;
    QString url;
    QString user;
    QString password;

    // The broker settings as they are stored now.
    static ConnectionParams fromSettings();
};

} // namespace Amqp
