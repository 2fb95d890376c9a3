/*
 * Parses and checks the text values of an imported INI configuration; each function returns
 * whether the text is acceptable. The parsers hand their result back through an out parameter,
 * while the validators take only the text, and validateUserPath and validateEmail pass the work on
 * to Validator and Common.
 */
#include "admin/ImportIni.h"

#include "admin/SettingsChecks.h"
#include "settings/Validator.h"

#include <QRegularExpression>
#include <QStringList>

bool ImportIni::tryParseBool(const QString& text, bool& value)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1")) {
        value = true;
        return true;
    }
    if (word == QLatin1String("false") || word == QLatin1String("0")) {
        value = false;
        return true;
    }
    return false;
}

bool ImportIni::tryParseInt(const QString& text, int& value)
{
    bool ok = false;
    // QString::toInt gives 0 and clears ok for text such as "12a" or "", so value is 0 whenever
    // false comes back; " 42 " gives 42.
    value = text.trimmed().toInt(&ok, 10);
    return ok;
}

bool ImportIni::tryParsePort(const QString& text, int& value)
{
    // "0" and "65536" both parse but fail the range, so false comes back while value still holds
    // the number.
    return tryParseInt(text, value) && value >= 1 && value <= 65535;
}

bool ImportIni::isUnsetSetting(const QString& key, const QVariant& value)
{
    const QString text = value.toString().trimmed();
    return text.isEmpty() || (key == QLatin1String("smtp/port") && text == QLatin1String("0"));
}

bool ImportIni::validateAeTitle(const QString& text)
{
    // Function-local statics are built once, also under concurrent first calls.
    static const QRegularExpression pattern(QStringLiteral("^[^\\\\\\x00-\\x1F\\x7F]+$"));
    const QString title = text.trimmed();
    // The length counts the trimmed title, 1 to 16 characters, and no character may be a backslash
    // or a control character.
    return !title.isEmpty() && title.size() <= 16 && pattern.match(title).hasMatch();
}

bool ImportIni::validateUserPath(const QString& text)
{
    QString ignored;
    return Validator::validateUserPath(text, ignored);
}

bool ImportIni::validateSmtpHost(const QString& text)
{
    const QString host = text.trimmed();
    return !host.isEmpty() && !host.contains(QLatin1Char(' '));
}

bool ImportIni::validateEmail(const QString& text)
{
    return Common::isValidEmail(text.trimmed());
}

bool ImportIni::validateLoggerLevel(const QString& text)
{
    static const QStringList levels{QStringLiteral("TRACE"), QStringLiteral("DEBUG"), QStringLiteral("INFO"),
                                    QStringLiteral("WARN"),  QStringLiteral("ERROR"), QStringLiteral("FATAL")};
    return levels.contains(text.trimmed());
}
