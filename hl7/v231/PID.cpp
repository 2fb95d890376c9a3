#include "hl7/v231/PID.h"

#include "hl7/v231/types/CX.h"
#include "hl7/v231/types/XPN.h"

namespace hl7::v231 {

bool PID::parseSex(const QString& text)
{
    static const std::pair<const char*, PatientSex> codes[] = {
        {"", PatientSex::NotGiven}, {"F", PatientSex::F}, {"M", PatientSex::M}, {"O", PatientSex::O},
        {"U", PatientSex::U}};
    for (const auto& [code, sex] : codes)
        if (text == QLatin1String(code)) {
            m_patientSex = sex;
            return true;
        }
    return false;
}

std::shared_ptr<hl7::types::XPN> PID::createFio() const { return std::make_shared<types::XPN>(); }
std::shared_ptr<hl7::types::CX> PID::createID() const { return std::make_shared<types::CX>(); }

std::shared_ptr<hl7::types::CX> PID::currentID() const
{
    return m_identifiers.empty() ? m_patientId : m_identifiers.front();
}

QString PID::toDicomName() const
{
    if (m_names.empty())
        return QString();
    std::shared_ptr<types::XPN> chosen = std::static_pointer_cast<types::XPN>(m_names.back());
    for (const auto& name : m_names)
        if (name->nameTypeCode.isEmpty() || name->nameTypeCode == QLatin1String("L")) {
            chosen = std::static_pointer_cast<types::XPN>(name);
            break;
        }
    QString family = chosen->lastNamePrefix;
    if (!family.isEmpty() && !chosen->familyName.isEmpty())
        family += ' ';
    family += chosen->familyName;
    return family + '^' + chosen->givenName + '^' + chosen->secondNames + '^' + chosen->prefix + '^' + chosen->suffix;
}

} // namespace hl7::v231
