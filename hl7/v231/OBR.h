/*
 * The 2.3.1 OBR keeps its technician as a CM composite, builds this version's XCN, allows up to 45
 * fields and renders the technician's name as a DICOM person name.
 */
#pragma once

#include "hl7/model/OBR.h"
#include "hl7/v231/types/CM.h"
#include "hl7/v231/types/XCN.h"

namespace hl7::v231 {

class OBR : public hl7::OBR
{
public:
    // A refused technician keeps the one held before.
    bool parseTechnician(const Field& field, ErrorInfo& error, const QTextCodec* codec) override
    {
        auto technician = std::make_shared<types::CM>();
        if (!technician->parse(field, error, codec))
            return false;
        m_technician = std::move(technician);
        return true;
    }
    // A technician never parsed and one parsed empty both count as empty.
    bool isTechnicianEmpty() const override { return !m_technician || m_technician->isEmpty(); }
    Field encodeTechnician(const QTextCodec* codec) const override
    {
        // Without a technician the field is encoded empty.
        return m_technician ? m_technician->encode(codec) : Field();
    }
    int maxFields() const override { return 45; }
    std::shared_ptr<hl7::types::XCN> createXCN() const override { return std::make_shared<types::XCN>(); }
    QString toDicomTechnician() const override
    {
        if (isTechnicianEmpty())
            return QString();
        const types::CN name = m_technician->name();
        // Family, given, middle, prefix, suffix joined by carets; e.g. Doe and John with the rest
        // empty give Doe^John^^^.
        return QStringList{name.familyName, name.givenName, name.middleName, name.prefix, name.suffix}.join('^');
    }

private:
    // Shared with copies: an answer copies the received OBR and never
    // changes the technician.
    std::shared_ptr<types::CM> m_technician;
};

} // namespace hl7::v231
