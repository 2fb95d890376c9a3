#include "admin/SettingsChecks.h"

#include <QRegularExpression>

namespace Common {

bool isValidEmail(const QString& address)
{
    if (address.isEmpty())
        return false;
    // Function-local statics are built once, also under concurrent first calls.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    return pattern.match(address).hasMatch();
}

} // namespace Common
