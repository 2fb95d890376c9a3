/*
 * A value type holding an address and a display name, both empty strings by default.
 */
#pragma once

#include <QString>

namespace Email {

class Correspondent
{
public:
    Correspondent(QString address = QString(), QString name = QString());

    QString getEmailAddress() const { return m_address; }
    QString getName() const { return m_name; }

    bool emailIsValid() const;
    static bool emailIsValid(const QString& address);

private:
    QString m_address;
    QString m_name;
};

} // namespace Email
