/*
 * OBR of version 2.5.1, with a 50-field limit and a technician field of type NDL, which this class
 * parses, encodes, tests for emptiness and turns into a DICOM name.
 */
#pragma once

#include "hl7/model/OBR.h"
#include "hl7/v251/types/NDL.h"
#include "hl7/v251/types/XCN.h"

namespace hl7::v251 {

class OBR : public hl7::OBR
{
public:
    bool parseTechnician(const Field& field, ErrorInfo& error, const QTextCodec* codec) override
    {
        return m_technician.parse(field, error, codec);
    }
    bool isTechnicianEmpty() const override { return m_technician.isEmpty(); }
    Field encodeTechnician(const QTextCodec* codec) const override { return m_technician.encode(codec); }
    int maxFields() const override { return 50; }
    std::shared_ptr<hl7::types::XCN> createXCN() const override { return std::make_shared<types::XCN>(); }
    QString toDicomTechnician() const override { return m_technician.toDicomName(); }

private:
    // Holds the parsed technician; toDicomTechnician gives the DICOM name that
    // MessageOMI::stepInfo stores as the performing physician.
    types::NDL m_technician;
};

} // namespace hl7::v251
