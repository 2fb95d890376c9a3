#include "hl7/v251/PID.h"

#include "hl7/v251/types/CX.h"
#include "hl7/v251/types/XPN.h"

namespace hl7::v251 {

bool PID::parseSex(const QString& text) { return readSex(text, 6); }

std::shared_ptr<hl7::types::XPN> PID::createFio() const { return std::make_shared<types::XPN>(); }
std::shared_ptr<hl7::types::CX> PID::createID() const { return std::make_shared<types::CX>(); }

std::shared_ptr<hl7::types::CX> PID::currentID() const
{
    // Current: in force from its effective date (when given) and until the
    // day before its expiration date (when given). An identifier with an
    // effective date in the past and no expiration date is the current one.
    const QDate today = QDate::currentDate();
    for (const auto& id : m_identifiers) {
        const auto& versioned = std::static_pointer_cast<types::CX>(id);
        const bool started = !versioned->effectiveDate.isValid() || versioned->effectiveDate <= today;
        const bool notExpired = !versioned->expirationDate.isValid() || versioned->expirationDate > today;
        if (started && notExpired)
            return id;
    }
    return m_patientId;
}

QString PID::toDicomName() const
{
    const auto name = std::static_pointer_cast<types::XPN>(legalName());
    if (!name)
        return QString();
    QString family = name->familyName.ownSurnamePrefix;
    if (!family.isEmpty() && !name->familyName.surname.isEmpty())
        family += ' ';
    return dicomName(family + name->familyName.surname, *name);
}

} // namespace hl7::v251
