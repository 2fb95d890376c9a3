/*
 * Turns toolkit datasets into DicomValuesHolder key sets, one parse function per level (study,
 * series, image, modality worklist, unified worklist), plus helpers for single values, sequence
 * values, the query/retrieve level and new UIDs. Each level parser reads the Specific Character
 * Set once and then calls readKey per tag. readKey skips absent or blank elements and hands the
 * rest to getTagValue, which picks a conversion by the element's VR: text through the
 * character-set codec, numbers widened into QVariant scalars or lists, and raw bytes into a
 * QByteArray. parse runs four of the level parsers on one dataset and merges their sets into one
 * holder.
 */
#include "dicom/dataset/DcmDatasetParser.h"

#include "core/Log.h"
#include "core/TextCodecCreator.h"
#include "dicom/dataset/DicomDateTime.h"
#include "dicom/dataset/DicomTextCodec.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QList>

#include <cstring>
#include <limits>

// Reading side: datasets into value sets.

namespace {

// Returns the converter name that TextCodecCreator picks for the dataset's declared character set.
QString characterSetOf(DcmItem* dataset)
{
    const char* text = nullptr;
    // Forces the pointer back to null on any failed lookup, so only a found value reaches the
    // converter.
    if (dataset->findAndGetString(DCM_SpecificCharacterSet, text, OFFalse).bad())
        text = nullptr;
    return TextCodecCreator::converterForCharacterSet(text);
}

// One key from one item: absent, zero-length and all-space values set
// nothing (universal matching in a query).
void readKey(DcmItem* item, const DcmTagKey& tag, KeysDicom key, DicomValuesHolder& values,
             const QString& characterSet)
{
    DcmElement* element = nullptr;
    // OFFalse keeps the search at this item's top level, so a tag that appears only inside a
    // nested sequence counts as absent here.
    if (!item || item->findAndGetElement(tag, element, OFFalse).bad() || !element || element->isEmpty(OFTrue))
        return;
    QVariant value;
    // A value that getTagValue cannot convert leaves the key unset, the same as an absent element.
    if (DcmDatasetParser::getTagValue(element, value, characterSet))
        values.setValue(key, value);
}

// Splits one DT value into two keys. Both keys are set from whatever DicomDateTime::split leaves
// in date and time, so a later call for the same key pair replaces the earlier values.
void readDateTimeKeys(DcmItem* item, const DcmTagKey& tag, KeysDicom dateKey, KeysDicom timeKey,
                      DicomValuesHolder& values, const QString& characterSet)
{
    DcmElement* element = nullptr;
    if (!item || item->findAndGetElement(tag, element, OFFalse).bad() || !element || element->isEmpty(OFTrue))
        return;
    QVariant value;
    if (!DcmDatasetParser::getTagValue(element, value, characterSet))
        return;
    QDate date;
    QTime time;
    DicomDateTime::split(value.toString(), date, time);
    values.setValue(dateKey, date);
    values.setValue(timeKey, time);
}

// Item 0 of the named sequence, or null when the item is null or the sequence is missing or has no
// items.
DcmItem* firstItem(DcmItem* item, const DcmTagKey& sequence)
{
    DcmItem* first = nullptr;
    if (!item || item->findAndGetSequenceItem(sequence, first, 0, OFFalse).bad())
        return nullptr;
    return first;
}

// First element with the tag in any item of the sequence (nested items
// included), in item order.
DcmElement* searchSequence(DcmSequenceOfItems* sequence, const DcmTagKey& tag, OFCondition& condition)
{
    // Starts as not-found, so an empty sequence or one without the tag reports EC_TagNotFound to
    // the caller.
    condition = EC_TagNotFound;
    const unsigned long count = sequence->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmItem* item = sequence->getItem(i);
        DcmElement* element = nullptr;
        // OFTrue searches this item's nested sequences too, so a match deep in item 0 is returned
        // before any top-level match in item 1.
        if (item && item->findAndGetElement(tag, element, OFTrue).good() && element) {
            condition = EC_Normal;
            return element;
        }
    }
    return nullptr;
}

// Worklist keys that modality and unified worklist datasets share, all read from the dataset's top
// level.
void parseScheduledProceduresWorklistKeys(DcmDataset* dataset, DicomValuesHolder& values,
                                          const QString& characterSet)
{
    readKey(dataset, DCM_AccessionNumber, WorklistAccessionNumber, values, characterSet);
    readKey(dataset, DCM_AdmissionID, AdmissionID, values, characterSet);
    readKey(dataset, DCM_PatientBirthDate, WorklistPatientBirthDate, values, characterSet);
    readKey(dataset, DCM_PatientName, WorklistPatientName, values, characterSet);
    readKey(dataset, DCM_PatientSex, WorklistPatientSex, values, characterSet);
    readKey(dataset, DCM_PatientWeight, WorklistPatientWeight, values, characterSet);
    readKey(dataset, DCM_PatientSize, WorklistPatientSize, values, characterSet);
    readKey(dataset, DCM_PatientID, WorklistPatientID, values, characterSet);
}

// Reads every value of an element. VM 0 or 1 gives a scalar, and a failed read of it makes the
// whole call fail. VM above 1 gives a QVariant list in which any value that fails to read becomes
// T{}. Example: US with VM 3 holding 1\2\3 yields the list (1, 2, 3).
template <typename T, typename Getter>
bool readNumbers(DcmElement* element, QVariant& value, Getter get)
{
    const unsigned long count = element->getVM();
    if (count <= 1) {
        T v{};
        if (get(v, 0).bad())
            return false;
        value = QVariant::fromValue(v);
        return true;
    }
    QList<QVariant> list;
    for (unsigned long i = 0; i < count; ++i) {
        T v{};
        if (get(v, i).bad())
            v = T{};
        list.append(QVariant::fromValue(v));
    }
    value = list;
    return true;
}

// Reads with the toolkit getter of the element's VR, widened to T.
template <typename T, typename Stored>
bool readNumbersAs(DcmElement* element, QVariant& value, OFCondition (DcmElement::*get)(Stored&, const unsigned long))
{
    // Reads into the VR's own storage type and then widens it to T. For example, a Uint16 of 65535
    // becomes the int 65535, which loses nothing.
    return readNumbers<T>(element, value, [element, get](T& v, unsigned long i) {
        Stored s = 0;
        OFCondition c = (element->*get)(s, i);
        v = s;
        return c;
    });
}

// The longest value a QByteArray can take in one allocation.
constexpr Uint32 maxByteArrayValue = Uint32(std::numeric_limits<int>::max()) - 64;

void logUnknownType()
{
    Log::debug(QStringLiteral("Unknown tag type"), LogRanks::dicomCore);
}

} // namespace

// Returns false when the element cannot be read or its VR has no mapping. True with an invalid
// QVariant means the element exists but is empty.
bool DcmDatasetParser::getTagValue(DcmElement* element, QVariant& value, const QString& characterSet)
{
    if (!element) {
        logUnknownType();
        return false;
    }
    // The VR chooses the conversion, not the tag, so the same tag read with another VR (for
    // example UN) takes the byte path.
    const DcmEVR vr = element->ident();
    switch (vr) {
    case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT: case EVR_IS: case EVR_LO:
    case EVR_LT: case EVR_PN: case EVR_SH: case EVR_ST: case EVR_TM: case EVR_UC: case EVR_UI: case EVR_UR:
    case EVR_UT: {
        char* text = nullptr;
        if (element->getString(text).bad())
            return false;
        // An empty text element is a success with a null value, which the series parser relies on
        // to store empty nested values.
        if (!text || element->getLength() == 0 || *text == '\0') {
            value = QVariant();
            return true;
        }
        // A single Person Name may be decoded component by component; a
        // multi-valued text is converted whole, backslashes included.
        const bool single = element->getVM() <= 1;
        const char* delimiters = single && vr == EVR_PN ? "=^" : "";
        value = DicomTextCodec::convertTagValueToUnicode(text, characterSet, delimiters);
        return true;
    }
    case EVR_SS:
        // SS, SL and US all fit in a signed int. UL and OL go to unsigned int so values above 2^31
        // keep their sign.
        return readNumbersAs<int>(element, value, &DcmElement::getSint16);
    case EVR_SL:
        return readNumbersAs<int>(element, value, &DcmElement::getSint32);
    case EVR_US:
        return readNumbersAs<int>(element, value, &DcmElement::getUint16);
    case EVR_UL: case EVR_OL:
        return readNumbersAs<unsigned int>(element, value, &DcmElement::getUint32);
    case EVR_FL: case EVR_OF:
        return readNumbersAs<float>(element, value, &DcmElement::getFloat32);
    case EVR_FD: case EVR_OD:
        return readNumbersAs<double>(element, value, &DcmElement::getFloat64);
    case EVR_AT: {
        DcmTagKey key;
        // Only the first attribute tag is read, whatever the element's VM.
        if (element->getTagVal(key, 0).bad())
            return false;
        // Packs group and element into one number. Example: (0010,0020) becomes 0x00100020.
        value = QVariant::fromValue((unsigned int)((Uint32(key.getGroup()) << 16) | key.getElement()));
        return true;
    }
    case EVR_OB: case EVR_OW: case EVR_UN: case EVR_ox: case EVR_px: {
        // Pixel data is never copied into a key value, whatever its size.
        if (element->getTag() == DCM_PixelData)
            return false;
        const Uint32 length = element->getLength();
        // A QByteArray holds less than 2 GiB (its size is an int, and its
        // header and terminating NUL share the allocation). A longer value
        // would wrap to a negative size and be copied into an empty array.
        if (length > maxByteArrayValue) {
            Log::warning(QStringLiteral("Value of %1 bytes is too long to be read").arg(length), LogRanks::dicomCore);
            return false;
        }
        // A value still on the device would be loaded here; that is for
        // the caller to decide, not for a key reader.
        if (length > 0 && !element->valueLoaded())
            return false;
        // The cast to int cannot go negative here because length was bounded by maxByteArrayValue
        // above.
        QByteArray bytes(int(length), '\0');
        if (length > 0) {
            Uint8* data = nullptr;
            // When the byte view cannot be had, the 16-bit word array is used instead and its
            // memory is copied as bytes, length bytes in all.
            if (element->getUint8Array(data).bad() || !data) {
                Uint16* words = nullptr;
                if (element->getUint16Array(words).bad() || !words)
                    return false;
                data = reinterpret_cast<Uint8*>(words);
            }
            std::memcpy(bytes.data(), data, length);
        }
        value = bytes;
        return true;
    }
    default:
        // Reached by VRs with no case above, such as sequences; no value is produced.
        logUnknownType();
        return false;
    }
}

// A null dataset yields an empty holder; each key appears only when its element holds a non-blank
// value.
DicomValuesHolder DcmDatasetParser::parseStudyKeys(DcmDataset* dataset)
{
    DicomValuesHolder values;
    if (!dataset)
        return values;
    const QString cs = characterSetOf(dataset);
    readKey(dataset, DCM_PatientID, PatientID, values, cs);
    readKey(dataset, DCM_PatientName, PatientName, values, cs);
    readKey(dataset, DCM_PatientSex, PatientSex, values, cs);
    readKey(dataset, DCM_PatientBirthDate, PatientBirthDate, values, cs);
    readKey(dataset, DCM_StudyInstanceUID, StudyInstanceUID, values, cs);
    readKey(dataset, DCM_StudyDate, StudyDate, values, cs);
    readKey(dataset, DCM_StudyTime, StudyTime, values, cs);
    readKey(dataset, DCM_StudyDescription, StudyDescription, values, cs);
    readKey(dataset, DCM_AccessionNumber, AccessionNumber, values, cs);
    readKey(dataset, DCM_ModalitiesInStudy, ModalitiesInStudy, values, cs);
    readKey(dataset, DCM_ReferringPhysicianName, ReferringPhysicianName, values, cs);
    readKey(dataset, DCM_StudyID, StudyID, values, cs);
    readKey(dataset, DCM_InstitutionName, InstitutionName, values, cs);
    return values;
}

DicomValuesHolder DcmDatasetParser::parseSeriesKeys(DcmDataset* dataset)
{
    DicomValuesHolder values;
    if (!dataset)
        return values;
    const QString cs = characterSetOf(dataset);
    readKey(dataset, DCM_StudyInstanceUID, StudyInstanceUID, values, cs);
    readKey(dataset, DCM_SeriesInstanceUID, SeriesInstanceUID, values, cs);
    readKey(dataset, DCM_SeriesDescription, SeriesDescription, values, cs);
    readKey(dataset, DCM_SeriesDate, SeriesDate, values, cs);
    readKey(dataset, DCM_SeriesTime, SeriesTime, values, cs);
    readKey(dataset, DCM_SeriesNumber, SeriesNumber, values, cs);
    readKey(dataset, DCM_Modality, Modality, values, cs);
    readKey(dataset, DCM_BodyPartExamined, BodyPartExamined, values, cs);
    readKey(dataset, DCM_PerformedProcedureStepStartDate, PerformedProcedureStepStartDate, values, cs);
    readKey(dataset, DCM_PerformedProcedureStepStartTime, PerformedProcedureStepStartTime, values, cs);

    // Each nested key takes its first match across the request attribute items, so several items
    // still give one value per key.
    DcmSequenceOfItems* requestAttributes = nullptr;
    if (dataset->findAndGetSequence(DCM_RequestAttributesSequence, requestAttributes, OFFalse).good()
        && requestAttributes && !requestAttributes->isEmpty()) {
        const QPair<DcmTagKey, KeysDicom> nested[] = {{DCM_ScheduledProcedureStepID, ScheduledProcedureStepID},
                                                      {DCM_RequestedProcedureID, RequestedProcedureID}};
        for (const auto& n : nested) {
            OFCondition found;
            DcmElement* element = searchSequence(requestAttributes, n.first, found);
            QVariant value;
            // No emptiness test here: an empty element stores a null value.
            if (element && getTagValue(element, value, cs))
                values.setValue(n.second, value);
        }
    }
    readKey(dataset, DCM_BodyPartExamined, BodyPartExamined, values, cs);
    return values;
}

DicomValuesHolder DcmDatasetParser::parseImageKeys(DcmDataset* dataset)
{
    DicomValuesHolder values;
    if (!dataset)
        return values;
    const QString cs = characterSetOf(dataset);
    readKey(dataset, DCM_SOPInstanceUID, SOPInstanceUID, values, cs);
    readKey(dataset, DCM_SOPClassUID, SOPClassUID, values, cs);
    readKey(dataset, DCM_ContentDate, ContentDate, values, cs);
    readKey(dataset, DCM_ContentTime, ContentTime, values, cs);
    readKey(dataset, DCM_InstanceNumber, InstanceNumber, values, cs);
    readKey(dataset, DCM_Rows, Rows, values, cs);
    readKey(dataset, DCM_Columns, Columns, values, cs);
    readKey(dataset, DCM_BitsAllocated, BitsAllocated, values, cs);
    readKey(dataset, DCM_NumberOfFrames, NumberOfFrames, values, cs);
    readKey(dataset, DCM_TransferSyntaxUID, TransferSyntaxUID, values, cs);
    return values;
}

// The scheduled step keys are read only when the step sequence has exactly one item; with zero or
// several items only the top-level worklist keys and the fixed status are set.
DicomValuesHolder DcmDatasetParser::parseMwlKeys(DcmDataset* dataset)
{
    DicomValuesHolder values;
    if (!dataset)
        return values;
    const QString cs = characterSetOf(dataset);
    parseScheduledProceduresWorklistKeys(dataset, values, cs);

    DcmSequenceOfItems* steps = nullptr;
    if (dataset->findAndGetSequence(DCM_ScheduledProcedureStepSequence, steps, OFFalse).good() && steps
        && steps->card() == 1) {
        DcmItem* step = steps->getItem(0);
        readKey(step, DCM_ScheduledStationAETitle, ScheduledStationAETitle, values, cs);
        readKey(step, DCM_Modality, ScheduledModality, values, cs);
        readKey(step, DCM_ScheduledPerformingPhysicianName, ScheduledPerformingPhysicianName, values, cs);
        readKey(step, DCM_ScheduledProcedureStepStartDate, ScheduledProcedureStepStartDate, values, cs);
        readKey(step, DCM_ScheduledProcedureStepStartTime, ScheduledProcedureStepStartTime, values, cs);
        readKey(step, DCM_ScheduledProcedureStepDescription, ScheduledProcedureStepDescription, values, cs);
    }
    // The worklist offers scheduled steps only, whatever status was asked for.
    values.setValue(ScheduledProcedureStepStatus, QStringLiteral("SCHEDULED"));
    return values;
}

// Besides the shared worklist keys, reads step state, priority and labels from the top level, then
// request, performer and timing details from the first item of each relevant sequence.
DicomValuesHolder DcmDatasetParser::parseUwlKeys(DcmDataset* dataset)
{
    DicomValuesHolder values;
    if (!dataset)
        return values;
    const QString cs = characterSetOf(dataset);
    parseScheduledProceduresWorklistKeys(dataset, values, cs);

    readKey(dataset, DCM_ProcedureStepState, ProcedureStepState, values, cs);
    readKey(dataset, DCM_ScheduledProcedureStepPriority, ScheduledProcedureStepPriority, values, cs);
    readKey(dataset, DCM_InputReadinessState, InputReadinessState, values, cs);
    readKey(dataset, DCM_ProcedureStepLabel, ProcedureStepLabel, values, cs);
    // The step's own SOP Instance UID is stored under UpsInstanceUID.
    readKey(dataset, DCM_SOPInstanceUID, UpsInstanceUID, values, cs);
    readKey(dataset, DCM_TransactionUID, TransactionUID, values, cs);

    if (DcmItem* request = firstItem(dataset, DCM_ReferencedRequestSequence)) {
        readKey(request, DCM_AccessionNumber, WorklistAccessionNumber, values, cs);
        readKey(request, DCM_RequestedProcedureDescription, RequestedProcedureDescription, values, cs);
        readKey(request, DCM_StudyInstanceUID, StudyInstanceUID, values, cs);
        if (DcmItem* code = firstItem(request, DCM_RequestedProcedureCodeSequence)) {
            readKey(code, DCM_CodeMeaning, RequestedProcedureCodeMeaning, values, cs);
            readKey(code, DCM_CodeValue, RequestedProcedureCodeValue, values, cs);
            readKey(code, DCM_CodingSchemeDesignator, RequestedProcedureCodingSchemeDesignator, values, cs);
            readKey(code, DCM_CodingSchemeVersion, RequestedProcedureCodingSchemeVersion, values, cs);
        }
    }
    if (DcmItem* performer = firstItem(dataset, DCM_ScheduledHumanPerformersSequence)) {
        readKey(performer, DCM_HumanPerformerName, HumanPerformerName, values, cs);
        readKey(performer, DCM_HumanPerformerOrganization, HumanPerformerOrganization, values, cs);
    }
    if (DcmItem* performed = firstItem(dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence)) {
        // Read after the scheduled performer, so when both are present the actual performer's name
        // and organization replace the scheduled ones.
        if (DcmItem* actual = firstItem(performed, DCM_ActualHumanPerformersSequence)) {
            readKey(actual, DCM_HumanPerformerName, HumanPerformerName, values, cs);
            readKey(actual, DCM_HumanPerformerOrganization, HumanPerformerOrganization, values, cs);
        }
        readDateTimeKeys(performed, DCM_ScheduledProcedureStepStartDateTime, UpsStartDate, UpsStartTime, values, cs);
        readDateTimeKeys(performed, DCM_ScheduledProcedureStepModificationDateTime, UpsModificationDate,
                         UpsModificationTime, values, cs);
        // Shares UpsStartDate and UpsStartTime with the scheduled start above, so a performed
        // start, when present, replaces the scheduled one.
        readDateTimeKeys(performed, DCM_PerformedProcedureStepStartDateTime, UpsStartDate, UpsStartTime, values, cs);
        readDateTimeKeys(performed, DCM_PerformedProcedureStepEndDateTime, UpsFinishDate, UpsFinishTime, values, cs);
    }
    // The cancellation time goes to the finish keys and, being read last, replaces a performed end
    // time.
    if (DcmItem* progress = firstItem(dataset, DCM_ProcedureStepProgressInformationSequence))
        readDateTimeKeys(progress, DCM_ProcedureStepCancellationDateTime, UpsFinishDate, UpsFinishTime, values, cs);
    return values;
}

// Each parser reads the same dataset, so the merge order sets the precedence: worklist over image,
// image over series, series over study. The unified worklist parser is not part of this merge.
DicomValuesHolder DcmDatasetParser::parse(DcmDataset* dataset)
{
    // += lets the right-hand set win, so the level read first keeps a key
    // that several levels set.
    DicomValuesHolder worklist = parseMwlKeys(dataset);
    DicomValuesHolder image = parseImageKeys(dataset);
    DicomValuesHolder series = parseSeriesKeys(dataset);
    DicomValuesHolder study = parseStudyKeys(dataset);
    image += worklist;
    series += image;
    study += series;
    return study;
}

// On a failed lookup or read, value is left as the caller passed it and the toolkit condition is
// returned. No delimiters are passed, so a multi-valued or Person Name value is converted as one
// string.
OFCondition DcmDatasetParser::getElementValue(DcmDataset& dataset, const DcmTagKey& tag, QString& value,
                                              const QString& characterSet)
{
    DcmElement* element = nullptr;
    OFCondition result = dataset.findAndGetElement(tag, element, OFFalse);
    if (result.bad() || !element)
        return result;
    char* text = nullptr;
    result = element->getString(text);
    if (result.good() && text)
        value = DicomTextCodec::convertTagValueToUnicode(text, characterSet, "");
    return result;
}

OFCondition DcmDatasetParser::getSequenceValues(DcmDataset& dataset, const DcmTagKey& sequenceTag,
                                                const QVector<DcmTagKey>& tags,
                                                QVector<QPair<DcmTagKey, QString> >& values)
{
    DcmSequenceOfItems* sequence = nullptr;
    OFCondition result = dataset.findAndGetSequence(sequenceTag, sequence, OFFalse);
    // A present but empty sequence returns the good condition with nothing appended.
    if (result.bad() || !sequence || sequence->isEmpty())
        return result;
    for (const DcmTagKey& tag : tags) {
        // searchSequence writes result, so the first tag not found stops the loop and the call
        // returns EC_TagNotFound while the earlier pairs stay appended. Example: tags A, B, C with
        // B absent appends A, never looks for C, and reports not-found.
        DcmElement* element = searchSequence(sequence, tag, result);
        if (!element)
            break;
        QVariant value;
        // An empty character-set name is passed, so these values are decoded without the dataset's
        // Specific Character Set.
        if (getTagValue(element, value, QString()))
            values.append(qMakePair(tag, value.toString()));
    }
    return result;
}

QueryRetrieveLevels DcmDatasetParser::getQueryRetrieveLevel(DcmDataset* dataset)
{
    DcmElement* element = nullptr;
    if (!dataset || dataset->findAndGetElement(DCM_QueryRetrieveLevel, element, OFFalse).bad() || !element
        || element->isEmpty(OFTrue))
        return UnknownLevel;
    OFString text;
    // The normalized value is compared, so space padding does not defeat the exact, case-sensitive
    // matches below.
    if (element->getOFString(text, 0, OFTrue).bad()) {
        Log::error(QStringLiteral(" Can't acquire QueryRetrieveLevel from request dataset"), LogRanks::dicomCore);
        return UnknownLevel;
    }
    LOG_TRACE(LogRanks::dicomCore, -1) << " QueryRetrieveLevel is " << text.c_str();
    if (text == "PATIENT")
        return PatientLevel;
    if (text == "STUDY")
        return StudyLevel;
    if (text == "SERIES")
        return SeriesLevel;
    if (text == "IMAGE")
        return ImageLevel;
    return UnknownLevel;
}

// Patient level and unknown levels have no UID tag here and give an empty string, as does a
// missing UID.
QString DcmDatasetParser::getUIDByQRLevel(DcmDataset* dataset, QueryRetrieveLevels level)
{
    DcmTagKey tag;
    switch (level) {
    case StudyLevel: tag = DCM_StudyInstanceUID; break;
    case SeriesLevel: tag = DCM_SeriesInstanceUID; break;
    case ImageLevel: tag = DCM_SOPInstanceUID; break;
    default: return QString();
    }
    const char* uid = nullptr;
    if (!dataset || dataset->findAndGetString(tag, uid, OFFalse).bad() || !uid)
        return QString();
    return QString::fromLatin1(uid);
}

void DcmDatasetParser::generateUID(QString& uid, GeneratingUidLevel level)
{
    const char* root = nullptr;
    switch (level) {
    case StudyUidLevel: root = SITE_STUDY_UID_ROOT; break;
    case SeriesUidLevel: root = SITE_SERIES_UID_ROOT; break;
    case InstanceUidLevel: root = SITE_INSTANCE_UID_ROOT; break;
    default: uid = QString(""); return;
    }
    // Large enough for a UID, which is at most 64 characters plus its terminator;
    // dcmGenerateUniqueIdentifier fills this buffer and returns it.
    char buffer[100];
    uid = QString::fromLatin1(dcmGenerateUniqueIdentifier(buffer, root));
}

bool DcmDatasetParser::determineEncodingType(E_TransferSyntax transferSyntax)
{
    // The four native syntaxes are 0 to 3; "unknown" (-1) compares as the
    // largest unsigned value.
    return static_cast<unsigned>(transferSyntax) > 3u;
}
