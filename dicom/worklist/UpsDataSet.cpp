/*
 * Converts UPS values between their wire forms and the step record's forms: a DT value split into
 * a date and a time, the human performer read from its sequence, the update stamp, and the
 * Procedure Step State text. The functions share no state. Besides the push SOP class UID, the
 * only constants are the two spellings of the in-progress state, used by both directions of the
 * state mapping.
 */
#include "dicom/worklist/UpsDataSet.h"

#include "database/worklist/UnifiedProcedureStep.h"
#include "database/worklist/UnifiedProceduresWorklist.h"
#include "dicom/dataset/DicomTextCodec.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QDate>
#include <QTime>

namespace UpsDataSet {

const char* const pushSopClass = "1.2.840.10008.5.1.4.34.6.1";

namespace {

const QString storedInProgress = QStringLiteral("IN_PROGRESS");
const QString wireInProgress = QStringLiteral("IN PROGRESS");

} // namespace

void splitDateTime(const QString& dateTime, QString& date, QString& time)
{
    // Cleared first, so every early return leaves both outputs empty.
    date.clear();
    time.clear();
    // Fractions of a second and the time zone offset are not kept.
    QString digits = dateTime.trimmed();
    // The first '.', '+' or '-' ends the digits, so a negative time zone offset is cut the same
    // way as a fraction.
    const int cut = digits.indexOf(QRegExp(QStringLiteral("[.+-]")));
    if (cut >= 0)
        digits.truncate(cut);
    // Allowed lengths: 8 (date only), 10 (hour), 12 (minute) and 14 (second); odd lengths and
    // lengths above 14 fail.
    if (digits.size() < 8 || digits.size() > 14 || digits.size() % 2 != 0)
        return;
    const QDate d = QDate::fromString(digits.left(8), QStringLiteral("yyyyMMdd"));
    // Zero-padded to six digits: 10 digits "…HH" give "HH0000", 12 digits "…HHmm" give "HHmm00",
    // and a date alone gives "000000".
    const QString clock = digits.mid(8).leftJustified(6, QLatin1Char('0'));
    const QTime t = QTime::fromString(clock, QStringLiteral("HHmmss"));
    // Catches out-of-range digits such as month 13 or hour 24, which the length check lets
    // through.
    if (!d.isValid() || !t.isValid())
        return;
    date = digits.left(8);
    time = clock;
}

OFCondition readPerformer(DcmDataset& dataSet, const QString& converter, QString& name, QString& organization)
{
    DcmSequenceOfItems* sequence = nullptr;
    const OFCondition found = dataSet.findAndGetSequence(DCM_ScheduledHumanPerformersSequence, sequence, OFFalse);
    // A lookup that reports success but yields no sequence is turned into EC_TagNotFound, so the
    // caller always sees bad when there is nothing to read.
    if (found.bad() || !sequence)
        return found.bad() ? found : EC_TagNotFound;
    // Each item overwrites what the earlier ones set, so the last item holding a value wins. An
    // item lacking a value leaves the earlier value, and an empty sequence returns EC_Normal with
    // both outputs untouched.
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem* item = sequence->getItem(i);
        const char* text = nullptr;
        if (item && item->findAndGetString(DCM_HumanPerformerName, text, OFFalse).good())
            name = DicomTextCodec::convertTagValueToUnicode(text ? text : "", converter, "");
        text = nullptr;
        if (item && item->findAndGetString(DCM_HumanPerformerOrganization, text, OFFalse).good())
            organization = DicomTextCodec::convertTagValueToUnicode(text ? text : "", converter, "");
    }
    return EC_Normal;
}

void stampUpdate(UnifiedProcedureStep& step, const QDateTime& now)
{
    // Formatted in the time spec of `now`; no conversion to UTC or local time happens here.
    step.updateDate = now.date().toString(QStringLiteral("yyyyMMdd"));
    step.updateTime = now.time().toString(QStringLiteral("HHmmss"));
}

QString stateFromWire(const QString& state)
{
    // Only the four standard states are accepted; any other text, including the stored
    // "IN_PROGRESS", maps to an empty string that callers can reject.
    if (state == wireInProgress)
        return storedInProgress;
    if (state == QLatin1String("SCHEDULED") || state == QLatin1String("COMPLETED")
        || state == QLatin1String("CANCELED"))
        return state;
    return {};
}

QString stateToWire(const QString& stored)
{
    // Only the in-progress spelling differs between the wire and the database; every other text
    // passes through unchanged.
    return stored == storedInProgress ? wireInProgress : stored;
}

void statesToWire(QVector<UnifiedProceduresWorklist>& entries)
{
    for (UnifiedProceduresWorklist& entry : entries) {
        // Rewrites the steps in place, so the entries hold wire spellings afterwards and must not
        // be stored back as they are.
        for (UnifiedProcedureStep& step : entry.steps)
            step.status = stateToWire(step.status);
    }
}

} // namespace UpsDataSet
