#pragma once

#include <QString>

// The one definition of the program's version. The first three numbers are
// also the database schema version the server requires.
namespace Version {
constexpr int major = 2;
constexpr int minor = 11;
constexpr int patch = 1;
constexpr int build = 4275;
constexpr const char* revision = "2ed5c85f";

inline QString text()
{
    return QStringLiteral("%1.%2.%3.%4 (%5)").arg(major).arg(minor).arg(patch).arg(build).arg(QLatin1String(revision));
}

inline QString schemaText()
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}
} // namespace Version
