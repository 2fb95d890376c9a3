#pragma once

#include <QString>
#include <QVariant>

// Readers and checks of the text values of an imported INI configuration.
// Every function but validateUserPath trims its text first; none logs.
class ImportIni
{
public:
    // "true"/"1" and "false"/"0" in any letter case; `value` is set only then.
    static bool tryParseBool(const QString& text, bool& value);
    // A decimal int; `value` gets the number, or 0 when the text is none.
    static bool tryParseInt(const QString& text, int& value);
    // A decimal int from 1 to 65535; `value` is written as tryParseInt writes it.
    static bool tryParsePort(const QString& text, int& value);
    // An empty value, or "0" under "smtp/port", leaves the stored setting as it is.
    static bool isUnsetSetting(const QString& key, const QVariant& value);
    static bool validateAeTitle(const QString& text);
    static bool validateUserPath(const QString& text);
    static bool validateSmtpHost(const QString& text);
    static bool validateEmail(const QString& text);
    static bool validateLoggerLevel(const QString& text);
};
