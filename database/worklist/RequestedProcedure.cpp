/*
 * Truncates an accession number or an admission ID to its DICOM value length, but only when the
 * value is longer than that and the cut setting is on.
 */
#include "database/worklist/RequestedProcedure.h"

#include "core/Log.h"
#include "settings/ServicesSettings.h"

namespace {
// DICOM value lengths: Accession Number is SH, Admission ID is LO.
constexpr int accessionNumberLength = 16;
constexpr int admissionIdLength = 64;
} // namespace

namespace RequestedProcedureRules {

// Example: with the setting on, a 20-character accession number is logged and cut to its first 16
// characters. With the setting off, it is returned whole.
QString cutAccessionNumber(QString accessionNumber)
{
    if (accessionNumber.size() > accessionNumberLength
        && ServicesSettings::instance()->cutAccessionAndStudyIdToStandard()) {
        Log::warning(QStringLiteral("accessionNumber: ") + accessionNumber + QStringLiteral(" > 16 char, cut here"),
                     LogRanks::exchangeService);
        accessionNumber.truncate(accessionNumberLength);
    }
    return accessionNumber;
}

QString cutAdmissionId(QString admissionId)
{
    if (admissionId.size() > admissionIdLength && ServicesSettings::instance()->cutAccessionAndStudyIdToStandard()) {
        Log::warning(QStringLiteral("admissionId: ") + admissionId + QStringLiteral(" > 64 char, cut here"),
                     LogRanks::root);
        admissionId.truncate(admissionIdLength);
    }
    return admissionId;
}

} // namespace RequestedProcedureRules
