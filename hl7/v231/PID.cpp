/*
 * Fills in the 2.3.1 PID: which classes make names and identifiers, how sex is read, which
 * identifier is current and how the legal name becomes a DICOM name.
 */
#include "hl7/v231/PID.h"

#include "hl7/v231/types/CX.h"
#include "hl7/v231/types/XPN.h"

namespace hl7::v231 {

bool PID::parseSex(const QString& text) { return readSex(text, 4); }

std::shared_ptr<hl7::types::XPN> PID::createFio() const { return std::make_shared<types::XPN>(); }
std::shared_ptr<hl7::types::CX> PID::createID() const { return std::make_shared<types::CX>(); }

// The first entry of the identifier list wins; the separate patient ID is used only when the list
// is empty.
std::shared_ptr<hl7::types::CX> PID::currentID() const
{
    return m_identifiers.empty() ? m_patientId : m_identifiers.front();
}

QString PID::toDicomName() const
{
    const auto name = std::static_pointer_cast<types::XPN>(legalName());
    if (!name)
        return QString();
    // The last-name prefix goes before the family name with one space between, e.g. van and Berg
    // give van Berg.
    QString family = name->lastNamePrefix;
    if (!family.isEmpty() && !name->familyName.isEmpty())
        family += ' ';
    return dicomName(family + name->familyName, *name);
}

} // namespace hl7::v231
