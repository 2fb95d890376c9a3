/*
 * Pairs an e-mail address with a display name and checks the address's form against one pattern.
 */
#include "email/Correspondent.h"

#include <QRegularExpression>

namespace Email {

Correspondent::Correspondent(QString address, QString name) : m_address(std::move(address)), m_name(std::move(name))
{
}

bool Correspondent::emailIsValid() const
{
    return emailIsValid(m_address);
}

bool Correspondent::emailIsValid(const QString& address)
{
    static const QRegularExpression pattern(QStringLiteral("^[\\w\\-\\.]+@([\\w-]+\\.)+[\\w-]{2,4}$"));
    return pattern.match(address).hasMatch();
}

} // namespace Email
