#pragma once

#include "hl7/model/OBR.h"
#include "hl7/model/OBX.h"
#include "hl7/model/OrderRecords.h"
#include "hl7/model/PID.h"
#include "hl7/model/PV1.h"
#include "hl7/model/types/CE.h"

#include <memory>
#include <vector>

// The readings every order message makes of the same segments, whatever
// group they sit in.
namespace hl7::conversion {

// Patient, visit and observation fields of the patient record; the OBR and
// PV1 may be absent.
PatientInfo patientOf(const PID& pid, const PV1* pv1, const std::vector<std::shared_ptr<OBX>>& observations,
                      const OBR* obr);

// OBR-44 and OBR-16 of the requested procedure.
void readProcedureCode(RequestProcedure& procedure, const OBR& obr);

// The first referring doctor with a name, and the visit number.
void readVisit(RequestProcedure& procedure, const PV1* pv1);

// A step's code: the alternate triplet when it has an alternate text, else
// the primary one.
void readStepCode(ProcedureStep& step, const types::CE& code);

// A decimal identifier, 0 when the text is no number.
quint64 numberOf(const QString& text);

} // namespace hl7::conversion
