#pragma once

#include <QString>

// Checks of setting values shared by the module settings routes and the
// settings backup.
namespace Common {
// A whole address as the notification e-mails need it, taken as sent (no
// trimming); an empty text is refused.
bool isValidEmail(const QString& address);
} // namespace Common
