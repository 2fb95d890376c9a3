#include "hl7/v251/PID.h"

#include "hl7/v251/types/CX.h"
#include "hl7/v251/types/XPN.h"

namespace hl7::v251 {

bool PID::parseSex(const QString& text) { return readSex(text, 6); }

std::shared_ptr<hl7::types::XPN> PID::createFio() const { return std::make_shared<types::XPN>(); }
std::shared_ptr<hl7::types::CX> PID::createID() const { return std::make_shared<types::CX>(); }

std::shared_ptr<hl7::types::CX> PID::currentID() const
{
    const QDate today = QDate::currentDate();
    for (const auto& id : m_identifiers) {
        const auto& versioned = std::static_pointer_cast<types::CX>(id);
        const bool noDates = versioned->effectiveDate.isNull() && versioned->expirationDate.isNull();
        const bool inForce = (versioned->effectiveDate.isNull() || versioned->effectiveDate < today)
                             && !versioned->expirationDate.isNull() && versioned->expirationDate > today;
        if (noDates || inForce)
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
