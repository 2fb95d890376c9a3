/*
 * Version 2.5.1 patient identification segment: it overrides sex parsing, the name and identifier
 * factories, the 39-field limit, the choice of current identifier and DICOM naming.
 */
#pragma once

#include "hl7/model/PID.h"

namespace hl7::v251 {

class PID : public hl7::PID
{
public:
    bool parseSex(const QString& text) override;
    std::shared_ptr<hl7::types::XPN> createFio() const override;
    std::shared_ptr<hl7::types::CX> createID() const override;
    int maxFields() const override { return 39; }
    std::shared_ptr<hl7::types::CX> currentID() const override;
    QString toDicomName() const override;
};

} // namespace hl7::v251
