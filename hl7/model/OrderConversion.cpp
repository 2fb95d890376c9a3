/*
 * Turns parsed PID, PV1, OBX and OBR segments into the plain PatientInfo, RequestProcedure and
 * ProcedureStep records. patientOf builds the patient from PID, takes weight and height each from
 * the first matching OBX, scaled to kilograms and meters, and adds pregnancy, military and OBR
 * extra information. readProcedureCode, readVisit and readStepCode fill parts of a record the
 * caller passes in, leaving alone the fields they have nothing for.
 */
#include "hl7/model/OrderConversion.h"

namespace hl7::conversion {

namespace {

// A unit matches when its text is the identifier, or else the alternate one.
bool unitIs(const types::CE& units, const QString& unit)
{
    return units.identifier == unit || units.alternateIdentifier == unit;
}

// The OBX value is divided by the factor of the first matching unit in scales. For example, 1750
// in grams over weightUnits gives 1750 / 1000 = 1.75. Empty units log emptyLine and return the
// value unscaled; an unmatched unit logs and yields 0.
double measurement(const std::shared_ptr<OBX>& observation, const std::pair<const QString*, double>* scales,
                   std::size_t count, const char* emptyLine, const char* kind)
{
    const types::CE& units = observation->units();
    const double value = observation->toDouble();
    if (units.isEmpty()) {
        parserLog(Log::WARN) << emptyLine;
        return value;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (unitIs(units, *scales[i].first))
            return value / scales[i].second;
    parserLog(Log::WARN) << kind << " units '" << units.identifier << "' is unsupported. Value ignored.";
    return 0;
}

} // namespace

PatientInfo patientOf(const PID& pid, const PV1* pv1, const std::vector<std::shared_ptr<OBX>>& observations,
                      const OBR* obr)
{
    PatientInfo info;
    if (std::shared_ptr<types::CX> id = pid.currentID())
        info.id = id->idNumber;
    info.birthDate = pid.dateBirth();
    info.name = pid.toDicomName();
    info.sex = pid.sex();

    // Each pair is a unit and how many of it make one kilogram or meter; the counts 2 and 3 passed
    // below must match these array sizes.
    static const std::pair<const QString*, double> weightUnits[] = {{&UNIT_KGRAM, 1}, {&UNIT_GRAM, 1000}};
    static const std::pair<const QString*, double> heightUnits[] = {
        {&UNIT_METER, 1}, {&UNIT_MILLIMETER, 1000}, {&UNIT_CENTIMETER, 100}};
    // Only the first weight OBX is read; with none the weight stays 0.
    for (const auto& observation : observations)
        if (obxIsWeight(observation)) {
            info.weight = measurement(observation, weightUnits, 2, "Weight units is empty. Interpreted as kilogramm",
                                      "Weight");
            break;
        }
    for (const auto& observation : observations)
        if (obxIsHeight(observation)) {
            info.height = measurement(observation, heightUnits, 3, "Height units is empty. Interpreted as meter",
                                      "Height");
            break;
        }
    // 3 when PV1-15 holds B6, else 4, including when there is no PV1.
    info.pregnancyStatus = pv1 && pv1->ambulatoryStatuses().contains(QStringLiteral("B6")) ? 3 : 4;
    if (std::shared_ptr<types::CE> military = pid.military())
        info.militaryStatus = military->text.isEmpty() ? military->alternateText : military->text;
    if (obr)
        info.additionalInfo = obr->extraPatientInfo();
    return info;
}

void readProcedureCode(RequestProcedure& procedure, const OBR& obr)
{
    if (const auto& code = obr.extraProcedureCode()) {
        // The description prefers the alternate text while codeMeaning always takes the primary
        // text.
        procedure.description = code->alternateText.isEmpty() ? code->text : code->alternateText;
        procedure.codeValue = code->identifier;
        procedure.codingSchemeDesignator = code->codingSystem;
        procedure.codeMeaning = code->text;
    }
    if (const auto& provider = obr.orderingProvider())
        procedure.requestingPhysician = provider->toDicomPN();
}

void readVisit(RequestProcedure& procedure, const PV1* pv1)
{
    if (!pv1)
        return;
    // Null doctors and doctors with an empty DICOM name are skipped; when none has a name,
    // referringPhysician keeps its earlier value.
    for (const auto& doctor : pv1->referringDoctor()) {
        const QString name = doctor ? doctor->toDicomPN() : QString();
        if (!name.isEmpty()) {
            procedure.referringPhysician = name;
            break;
        }
    }
    if (std::shared_ptr<types::CX> admission = pv1->admissionID())
        procedure.admissionId = admission->idNumber;
}

void readStepCode(ProcedureStep& step, const types::CE& code)
{
    // The whole triplet switches together, so value, scheme and meaning never mix primary and
    // alternate parts.
    if (!code.alternateText.isEmpty()) {
        step.description = step.codeMeaning = code.alternateText;
        step.codeValue = code.alternateIdentifier;
        step.codingSchemeDesignator = code.alternateCodingSystem;
    } else {
        step.codeValue = code.identifier;
        step.codingSchemeDesignator = code.codingSystem;
        step.description = step.codeMeaning = code.text;
    }
}

// toULongLong gives 0 for empty text, text that is not a base-10 number, or values beyond quint64.
quint64 numberOf(const QString& text) { return text.toULongLong(nullptr, 10); }

} // namespace hl7::conversion
