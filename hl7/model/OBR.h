/*
 * Declares the OBR segment, whose parse and encode rely on version overrides for the technician
 * (OBR-34), the field limit and the provider type created for OBR-16.
 */
#pragma once

#include "hl7/model/Segment.h"
#include "hl7/model/types/CE.h"
#include "hl7/model/types/EI.h"
#include "hl7/model/types/XCN.h"

#include <map>
#include <memory>

namespace hl7 {

// Observation request: the requested procedure. Twelve fields are read, every
// other field with content is kept raw; the technician (OBR-34) belongs to
// the version.
class OBR : public Segment
{
public:
    OBR();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;

    virtual bool parseTechnician(const Field& field, ErrorInfo& error, const QTextCodec* codec) = 0;
    virtual bool isTechnicianEmpty() const = 0;
    virtual Field encodeTechnician(const QTextCodec* codec) const = 0;
    // encode writes no field numbered this or higher, apart from the first four.
    virtual int maxFields() const = 0;
    virtual std::shared_ptr<types::XCN> createXCN() const = 0;
    virtual QString toDicomTechnician() const = 0;

    const std::shared_ptr<types::CE>& universalServiceId() const { return m_universalService; }
    const types::EI& placerOrderNumber() const { return m_placerOrderNumber; }
    // The internal ID lives in the entity identifier of the filler order number, OBR-3.
    const QString& internalId() const { return m_fillerOrderNumber.entityIdentifier; }
    void setInternalId(const QString& id) { m_fillerOrderNumber.entityIdentifier = id; }
    // Text of OBR-13.
    QString extraPatientInfo() const { return m_clinicalInfo; }
    const std::shared_ptr<types::XCN>& orderingProvider() const { return m_provider; }
    QString accession() const { return m_accessionNumber; }
    // Text of OBR-20.
    QString stepID() const { return m_scheduledStepId; }
    void setStepID(const QString& id) { m_scheduledStepId = id; }
    // Text of OBR-24.
    QString serviceId() const { return m_serviceSection; }
    const std::shared_ptr<types::CE>& extraProcedureCode() const { return m_procedureCode; }

private:
    // OBR-1; 0 when missing or not a number.
    int m_setId = 0;
    types::EI m_placerOrderNumber;
    types::EI m_fillerOrderNumber;
    std::shared_ptr<types::CE> m_universalService;
    std::shared_ptr<types::CE> m_dangerCode;
    QString m_clinicalInfo;
    std::shared_ptr<types::XCN> m_provider;
    QString m_accessionNumber;
    QString m_scheduledStepId;
    QString m_serviceSection;
    std::shared_ptr<types::CE> m_procedureCode;
    // Other fields by 1-based number, with all their repetitions.
    std::map<int, std::vector<Field>> m_otherFields;
};

} // namespace hl7
