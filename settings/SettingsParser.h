#pragma once

#include "settings/ServerConfig.h"

#include <QByteArray>
#include <QMap>
#include <QVariant>

// Reads a server configuration written as INI text. Only reads: checks no
// value and reports no error; the caller validates what it applies.
class SettingsParser
{
public:
    SettingsParser() = delete;

    // Full key ("section/key", or "key" before any section) to value text.
    static QMap<QString, QVariant> loadSettingsMapFromMemory(const QByteArray& text);
    // The same text as a record; members the text does not give keep their
    // defaults.
    static ServerConfig loadFromMemory(const QByteArray& text);

    // The placeholder account word of the SMTP and AMQP members.
    static QString placeholderWord() { return QStringLiteral("user"); }
};
