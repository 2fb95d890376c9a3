#pragma once

#include "hl7/model/Segment.h"
#include "hl7/model/types/CE.h"
#include "hl7/model/types/EI.h"

namespace hl7::v251 {

// Imaging procedure control: the DICOM identifiers of an imaging order and
// where and how its step is scheduled.
class IPC : public Segment
{
public:
    IPC();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;

    // The setters change the entity identifier only and keep the namespace
    // and universal ids that came with the value.
    const QString& accession() const { return m_accession.entityIdentifier; }
    const QString& procedureId() const { return m_procedureId.entityIdentifier; }
    void setProcedureId(const QString& id) { m_procedureId.entityIdentifier = id; }
    const QString& studyUID() const { return m_studyUID.entityIdentifier; }
    void setStudyUID(const QString& uid) { m_studyUID.entityIdentifier = uid; }
    const QString& stepID() const { return m_stepID.entityIdentifier; }
    void setStepID(const QString& id) { m_stepID.entityIdentifier = id; }
    const hl7::types::CE& modality() const { return m_modality; }
    const hl7::types::CE& protocolCode() const { return m_protocolCode; }
    const hl7::types::EI& stationName() const { return m_stationName; }
    const hl7::types::CE& stepLocation() const { return m_stepLocation; }
    QString aeTitle() const { return m_aeTitle; }

private:
    hl7::types::EI m_accession;
    hl7::types::EI m_procedureId;
    hl7::types::EI m_studyUID;
    hl7::types::EI m_stepID;
    hl7::types::CE m_modality;
    hl7::types::CE m_protocolCode;
    hl7::types::EI m_stationName;
    hl7::types::CE m_stepLocation;
    QString m_aeTitle;
};

} // namespace hl7::v251
