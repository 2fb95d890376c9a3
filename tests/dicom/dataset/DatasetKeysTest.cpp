/*
 * Checks how the dataset parser turns DCMTK datasets into keyed values: which attributes each
 * query level reads, how text is decoded with or without (0008,0005), which keys nested sequences
 * supply, and what form each value representation takes. Most tests build their input through the
 * dump helpers, so they need the dump2dcm tool to be runnable. The value-form tests build elements
 * directly instead. A local element subclass fakes a huge claimed length so the size limit can be
 * tested without allocating it.
 */
#include "dicom/dataset/DcmDatasetParser.h"

#include "DatasetTestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcvrat.h>
#include <dcmtk/dcmdata/dcvrfd.h>
#include <dcmtk/dcmdata/dcvrfl.h>
#include <dcmtk/dcmdata/dcvrsl.h>
#include <dcmtk/dcmdata/dcvrss.h>
#include <dcmtk/dcmdata/dcvrul.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmdata/dcvrobow.h>

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>

using DatasetTestSupport::fromDump;

namespace {

// Shared instance with attributes for all four levels; (0040,0275) holds two items, the first with
// only the step ID and the second with only the requested procedure ID, so the series checks show
// both are found even when they sit in different items.
const char* const kInstanceDump = R"(
(0008,0005) CS [ISO_IR 100]
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [1.2.3.4.5.6.7]
(0008,0020) DA [20240105]
(0008,0023) DA [20240106]
(0008,0030) TM [101500]
(0008,0033) TM [101501]
(0008,0050) SH [ACC-1]
(0008,0060) CS [CT]
(0008,0061) CS [CT\MR]
(0008,0080) LO [St. Jérôme Hospital]
(0008,0090) PN [Dr^Who]
(0008,1030) LO [Head]
(0008,103e) LO [Axial]
(0010,0010) PN [Buc^Jérôme]
(0010,0020) LO [PID-1]
(0010,0030) DA [19700101]
(0010,0040) CS [M]
(0018,0015) CS [HEAD]
(0020,000d) UI [1.2.3.4]
(0020,000e) UI [1.2.3.4.5]
(0020,0010) SH [S1]
(0020,0011) IS [3]
(0020,0013) IS [7]
(0028,0008) IS [2]
(0028,0010) US 512
(0028,0011) US 256
(0028,0100) US 16
(0040,0244) DA [20240105]
(0040,0245) TM [101000]
(0040,0275) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=1)
    (0040,0009) SH [SPS-1]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
  (fffe,e000) na (Item with explicit length #=1)
    (0040,1001) SH [RP-1]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
)";

} // namespace

TEST(DatasetKeys, InstanceLevelsReadTheirAttributesInTheirForms)
{
    // dump2dcm reads é as an octal byte: Latin-1 é under ISO_IR 100.
    auto file = DatasetTestSupport::fromLatin1Dump(QString::fromUtf8(kInstanceDump));
    ASSERT_TRUE(file);
    DcmDataset* ds = file->getDataset();

    const DicomValuesHolder study = DcmDatasetParser::parseStudyKeys(ds);
    EXPECT_EQ(study.getParameter(PatientName).toString(), QString::fromUtf8("Buc^Jérôme"));
    EXPECT_EQ(study.getParameter(InstitutionName).toString(), QString::fromUtf8("St. Jérôme Hospital"));
    EXPECT_EQ(study.getParameter(ModalitiesInStudy).toString(), QStringLiteral("CT\\MR"));
    EXPECT_EQ(study.getParameter(StudyInstanceUID).toString(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(study.getParameter(ReferringPhysicianName).toString(), QStringLiteral("Dr^Who"));
    // Pins the number of study keys this dump yields, so adding or dropping a study-level key
    // breaks this line even when every checked value still matches.
    EXPECT_EQ(study.values().size(), 13);

    const DicomValuesHolder series = DcmDatasetParser::parseSeriesKeys(ds);
    // An IS value stays a string rather than becoming a number, unlike the US Rows below, which
    // becomes an Int.
    EXPECT_EQ(series.getParameter(SeriesNumber).type(), QVariant::String);
    EXPECT_EQ(series.getParameter(SeriesNumber).toString(), QStringLiteral("3"));
    EXPECT_EQ(series.getParameter(ScheduledProcedureStepID).toString(), QStringLiteral("SPS-1"));
    EXPECT_EQ(series.getParameter(RequestedProcedureID).toString(), QStringLiteral("RP-1"));
    EXPECT_EQ(series.getParameter(BodyPartExamined).toString(), QStringLiteral("HEAD"));
    EXPECT_EQ(series.getParameter(StudyInstanceUID).toString(), QStringLiteral("1.2.3.4"));

    const DicomValuesHolder image = DcmDatasetParser::parseImageKeys(ds);
    EXPECT_EQ(image.getParameter(Rows).type(), QVariant::Int);
    EXPECT_EQ(image.getParameter(Rows).toInt(), 512);
    EXPECT_EQ(image.getParameter(InstanceNumber).type(), QVariant::String);
    EXPECT_EQ(image.getParameter(InstanceNumber).toString(), QStringLiteral("7"));
    EXPECT_EQ(image.getParameter(NumberOfFrames).toString(), QStringLiteral("2"));
    // TransferSyntaxUID lives in the file meta information, which getDataset leaves out, so the
    // image keys must not report it.
    EXPECT_FALSE(image.exists(TransferSyntaxUID)) << "the meta header is not the dataset";

    const DicomValuesHolder all = DcmDatasetParser::parse(ds);
    // The dump has no step status, yet parse reports SCHEDULED, and the patient name also appears
    // under the worklist key.
    EXPECT_EQ(all.getParameter(ScheduledProcedureStepStatus).toString(), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(all.getParameter(WorklistPatientName).toString(), QString::fromUtf8("Buc^Jérôme"));
    EXPECT_EQ(all.getParameter(SOPInstanceUID).toString(), QStringLiteral("1.2.3.4.5.6.7"));
    EXPECT_EQ(all.getParameter(PatientID).toString(), QStringLiteral("PID-1"));
}

TEST(DatasetKeys, ZeroLengthReturnKeysSetNothingButAnEmptyNestedIdSetsNull)
{
    // The only non-empty top-level values are the STUDY retrieve level and a spaces-only
    // (0010,0020); the study holder must still be empty.
    auto file = fromDump(QByteArrayLiteral(R"(
(0008,0020) DA (no value available)
(0008,0052) CS [STUDY]
(0010,0010) PN (no value available)
(0010,0020) LO [    ]
(0020,000d) UI (no value available)
(0040,0275) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=1)
    (0040,0009) SH (no value available)
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
)"));
    ASSERT_TRUE(file);
    DcmDataset* ds = file->getDataset();
    EXPECT_TRUE(DcmDatasetParser::parseStudyKeys(ds).isEmpty());
    const DicomValuesHolder series = DcmDatasetParser::parseSeriesKeys(ds);
    // An empty step ID inside the item still creates its key, holding an invalid QVariant, while
    // the absent requested procedure ID creates none, so callers must tell exists apart from
    // isValid.
    EXPECT_TRUE(series.exists(ScheduledProcedureStepID));
    EXPECT_FALSE(series.getParameter(ScheduledProcedureStepID).isValid());
    EXPECT_FALSE(series.exists(RequestedProcedureID));
}

TEST(DatasetKeys, WithoutCharacterSetValidUtf8IsUtf8AndAnythingElseLatin1)
{
    // Objects as modalities send them, without (0008,0005): one in UTF-8,
    // one in Latin-1 (dump2dcm writes the bytes of the dump as they are).
    const QString dump = QString::fromUtf8("(0010,0010) PN [M\u00fcller^Hans]\n(0008,1030) LO [Sch\u00e4del]\n");
    // The same text in two byte forms: valid UTF-8 multibyte sequences, and single Latin-1 bytes
    // that are not valid UTF-8. Each label names its form in failure messages.
    const std::pair<const char*, std::unique_ptr<DcmFileFormat>> files[] = {
        {"utf-8", DatasetTestSupport::fromDump(dump.toUtf8())},
        {"latin-1", DatasetTestSupport::fromLatin1Dump(dump)},
    };
    for (const auto& file : files) {
        ASSERT_TRUE(file.second) << file.first;
        DcmDataset* ds = file.second->getDataset();
        // Guards the premise that the decoding rule under test applies only when the dataset
        // carries no character set.
        ASSERT_FALSE(ds->tagExists(DCM_SpecificCharacterSet));
        const DicomValuesHolder study = DcmDatasetParser::parseStudyKeys(ds);
        EXPECT_EQ(study.getParameter(PatientName).toString(), QString::fromUtf8("Müller^Hans")) << file.first;
        EXPECT_EQ(study.getParameter(StudyDescription).toString(), QString::fromUtf8("Schädel")) << file.first;
        QString name;
        // With an empty character set argument, getElementValue applies the same UTF-8-or-Latin-1
        // rule as the key parsers.
        ASSERT_TRUE(DcmDatasetParser::getElementValue(*ds, DCM_PatientName, name, QString()).good());
        EXPECT_EQ(name, QString::fromUtf8("Müller^Hans")) << file.first;
    }
}

TEST(DatasetKeys, WorklistQueryAlwaysAsksForScheduledSteps)
{
    // Two items in (0040,0100) leave no single step to read per-step keys from; the top-level
    // weight and admission ID are still read.
    const QString twoSteps = QStringLiteral(R"(
(0008,0005) CS [ISO_IR 192]
(0010,0010) PN [Doe^Jane]
(0010,1030) DS [70.5]
(0038,0010) LO [ADM-1]
(0040,0100) SQ (Sequence with explicit length #=2)
  (fffe,e000) na (Item with explicit length #=2)
    (0008,0060) CS [MR]
    (0040,0001) AE [MR1]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
  (fffe,e000) na (Item with explicit length #=1)
    (0008,0060) CS [CT]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
)");
    auto two = fromDump(twoSteps.toUtf8());
    ASSERT_TRUE(two);
    const DicomValuesHolder v2 = DcmDatasetParser::parseMwlKeys(two->getDataset());
    // None of the per-step keys is filled when the sequence has two items. On failure the key
    // prints as its enum number.
    for (KeysDicom k : {ScheduledModality, ScheduledStationAETitle, ScheduledProcedureStepStartDate})
        EXPECT_FALSE(v2.exists(k)) << k;
    EXPECT_EQ(v2.getParameter(ScheduledProcedureStepStatus).toString(), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(v2.getParameter(WorklistPatientWeight).toString(), QStringLiteral("70.5"));
    EXPECT_EQ(v2.getParameter(AdmissionID).toString(), QStringLiteral("ADM-1"));

    // With one item, its modality, station and date range are copied, the range as raw text. Its
    // COMPLETED status is not: the status key stays SCHEDULED.
    auto one = fromDump(QByteArrayLiteral(R"(
(0040,0100) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=4)
    (0008,0060) CS [MR]
    (0040,0001) AE [MR1]
    (0040,0002) DA [20240101-20240131]
    (0040,0020) CS [COMPLETED]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
)"));
    ASSERT_TRUE(one);
    const DicomValuesHolder v1 = DcmDatasetParser::parseMwlKeys(one->getDataset());
    EXPECT_EQ(v1.getParameter(ScheduledModality).toString(), QStringLiteral("MR"));
    EXPECT_EQ(v1.getParameter(ScheduledStationAETitle).toString(), QStringLiteral("MR1"));
    EXPECT_EQ(v1.getParameter(ScheduledProcedureStepStartDate).toString(), QStringLiteral("20240101-20240131"));
    EXPECT_EQ(v1.getParameter(ScheduledProcedureStepStatus).toString(), QStringLiteral("SCHEDULED"));
}

TEST(DatasetKeys, UnifiedStepReadsNestedPerformersAndDateTimes)
{
    // The start date-time appears both at the top level (20240101120000) and inside the
    // (0074,1216) item (20240102080000), so the expected values show which one wins.
    auto file = fromDump(QByteArrayLiteral(R"(
(0008,0018) UI [1.2.9]
(0040,4005) DT [20240101120000]
(0040,4034) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=2)
    (0040,4036) LO [Scheduled Org]
    (0040,4037) PN [Scheduled^Person]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
(0040,4041) CS [READY]
(0040,a370) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=4)
    (0008,0050) SH [ACC-9]
    (0020,000d) UI [1.2.8]
    (0032,1060) LO [Chest]
    (0032,1064) SQ (Sequence with explicit length #=1)
      (fffe,e000) na (Item with explicit length #=3)
        (0008,0100) SH [C1]
        (0008,0102) SH [LOCAL]
        (0008,0104) LO [Chest PA]
      (fffe,e00d) na (ItemDelimitationItem for re-encoding)
    (fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
(0074,1000) CS [IN PROGRESS]
(0074,1002) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=1)
    (0040,4052) DT [20240103093000.5+0100]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
(0074,1216) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=4)
    (0040,4005) DT [20240102080000]
    (0040,4010) DT [202401020815]
    (0040,4035) SQ (Sequence with explicit length #=1)
      (fffe,e000) na (Item with explicit length #=2)
        (0040,4036) LO [Actual Org]
        (0040,4037) PN [Actual^Person]
      (fffe,e00d) na (ItemDelimitationItem for re-encoding)
    (fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
    (0040,4051) DT [20240102-20240103]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
)"));
    ASSERT_TRUE(file);
    const DicomValuesHolder v = DcmDatasetParser::parseUwlKeys(file->getDataset());
    EXPECT_EQ(v.getParameter(UpsInstanceUID).toString(), QStringLiteral("1.2.9"));
    EXPECT_EQ(v.getParameter(ProcedureStepState).toString(), QStringLiteral("IN PROGRESS"));
    EXPECT_EQ(v.getParameter(InputReadinessState).toString(), QStringLiteral("READY"));
    EXPECT_EQ(v.getParameter(WorklistAccessionNumber).toString(), QStringLiteral("ACC-9"));
    EXPECT_EQ(v.getParameter(StudyInstanceUID).toString(), QStringLiteral("1.2.8"));
    EXPECT_EQ(v.getParameter(RequestedProcedureDescription).toString(), QStringLiteral("Chest"));
    EXPECT_EQ(v.getParameter(RequestedProcedureCodeValue).toString(), QStringLiteral("C1"));
    EXPECT_EQ(v.getParameter(RequestedProcedureCodeMeaning).toString(), QStringLiteral("Chest PA"));
    // The code item has no (0008,0103), so the version key is absent rather than empty.
    EXPECT_FALSE(v.exists(RequestedProcedureCodingSchemeVersion));
    // The performed performers replace the scheduled ones.
    EXPECT_EQ(v.getParameter(HumanPerformerName).toString(), QStringLiteral("Actual^Person"));
    EXPECT_EQ(v.getParameter(HumanPerformerOrganization).toString(), QStringLiteral("Actual Org"));
    // Date-times come from the performed item, not the top level.
    EXPECT_EQ(v.getParameter(UpsStartDate).toDate(), QDate(2024, 1, 2));
    EXPECT_EQ(v.getParameter(UpsStartTime).toTime(), QTime(8, 0, 0));
    EXPECT_EQ(v.getParameter(UpsModificationDate).toDate(), QDate(2024, 1, 2));
    // (0040,4010) has minute precision only, 202401020815, and still yields 08:15:00.
    EXPECT_EQ(v.getParameter(UpsModificationTime).toTime(), QTime(8, 15, 0));
    // The cancellation date-time replaces the (range) end date-time.
    EXPECT_EQ(v.getParameter(UpsFinishDate).toDate(), QDate(2024, 1, 3));
    // The cancellation value 20240103093000.5+0100 gives exactly 09:30:00: QTime equality includes
    // milliseconds, so the .5 fraction is dropped, and the +0100 offset does not shift the time.
    EXPECT_EQ(v.getParameter(UpsFinishTime).toTime(), QTime(9, 30, 0));

    // Start date-time only at the top level: neither key.
    auto top = fromDump(QByteArrayLiteral("(0040,4005) DT [20240101120000]\n"));
    ASSERT_TRUE(top);
    const DicomValuesHolder t = DcmDatasetParser::parseUwlKeys(top->getDataset());
    // With no performed item, the top-level 20240101120000 fills neither start key, so the start
    // keys come only from (0074,1216).
    EXPECT_FALSE(t.exists(UpsStartDate));
    EXPECT_FALSE(t.exists(UpsStartTime));
}

TEST(DatasetKeys, ElementValuesTakeTheFormOfTheirKind)
{
    QVariant v;
    // A null element yields false.
    EXPECT_FALSE(DcmDatasetParser::getTagValue(nullptr, v, QString()));

    DcmSignedShort ss(DCM_TagAngleSecondAxis);
    ss.putSint16(-5);
    // SS becomes a plain int.
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&ss, v, QString()));
    EXPECT_EQ(v, QVariant(-5));

    DcmUnsignedShort us(DCM_Rows);
    us.putUint16(3, 0);
    us.putUint16(4, 1);
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&us, v, QString()));
    // Two US values come back as a list of both, in order, not just the first.
    EXPECT_EQ(v.toList(), (QList<QVariant>{3, 4}));

    DcmUnsignedLong ul(DCM_SimpleFrameList);
    ul.putUint32(4000000000u);
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&ul, v, QString()));
    // 4000000000 is above INT_MAX, so checking the type as UInt guards against a signed conversion
    // of the value.
    EXPECT_EQ(v.userType(), QMetaType::UInt);
    EXPECT_EQ(v.toUInt(), 4000000000u);

    DcmSignedLong sl(DCM_ReferencePixelX0);
    sl.putSint32(-70000);
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&sl, v, QString()));
    EXPECT_EQ(v, QVariant(-70000));

    DcmFloatingPointSingle fl(DCM_RecommendedDisplayFrameRateInFloat);
    fl.putFloat32(1.5f);
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&fl, v, QString()));
    // FL keeps single precision as QMetaType::Float instead of widening to double.
    EXPECT_EQ(v.userType(), QMetaType::Float);
    EXPECT_FLOAT_EQ(v.toFloat(), 1.5f);

    DcmFloatingPointDouble fd(DCM_PixelDataAreaOriginRelativeToFOV);
    fd.putFloat64(2.25);
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&fd, v, QString()));
    EXPECT_EQ(v, QVariant(2.25));

    DcmAttributeTag at(DCM_FrameIncrementPointer);
    at.putTagVal(DCM_FrameTime, 0);
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&at, v, QString()));
    // An AT value packs the group into the high 16 bits and the element into the low 16: FrameTime
    // (0018,1063) gives 0x0018 << 16 | 0x1063 = 0x00181063.
    EXPECT_EQ(v.toUInt(), 0x00181063u);

    DcmOtherByteOtherWord ob(DcmTag(DCM_EncapsulatedDocument, EVR_OB));
    const Uint8 bytes[4] = {1, 2, 3, 4};
    ob.putUint8Array(bytes, 4);
    ASSERT_TRUE(DcmDatasetParser::getTagValue(&ob, v, QString()));
    // OB bytes are copied verbatim into a QByteArray.
    EXPECT_EQ(v.toByteArray(), QByteArray("\x01\x02\x03\x04", 4));

    DcmOtherByteOtherWord pixels(DcmTag(DCM_PixelData, EVR_OB));
    pixels.putUint8Array(bytes, 4);
    // Pixel data is refused even with the same VR and a four-byte value, so the decision rests on
    // the tag alone.
    EXPECT_FALSE(DcmDatasetParser::getTagValue(&pixels, v, QString()));

    DcmSequenceOfItems sequence(DCM_ReferencedStudySequence);
    // A sequence carries no single value and is refused.
    EXPECT_FALSE(DcmDatasetParser::getTagValue(&sequence, v, QString()));

    // A Person Name with two values is converted whole, backslash included.
    DcmDataset ds;
    ds.putAndInsertString(DCM_PatientName, "A^B\\C^D");
    DcmElement* pn = nullptr;
    ds.findAndGetElement(DCM_PatientName, pn);
    // Both values of the multi-valued PN come back as one string with the backslash kept, decoded
    // with the given set.
    ASSERT_TRUE(DcmDatasetParser::getTagValue(pn, v, QStringLiteral("ISO_IR 100")));
    EXPECT_EQ(v.toString(), QStringLiteral("A^B\\C^D"));
}

namespace {
// An OB value whose length says more than 2 GiB, as one read from a huge
// file would, while holding only a few bytes: enough to show where the
// length is trusted, without allocating gigabytes.
class ClaimedLengthElement : public DcmOtherByteOtherWord
{
public:
    // Stores four real bytes but reports m_claimed from getLength, so only code that reads the
    // length sees a huge value.
    ClaimedLengthElement(Uint32 claimed)
        : DcmOtherByteOtherWord(DcmTag(DCM_EncapsulatedDocument, EVR_OB))
        , m_claimed(claimed)
    {
        const Uint8 bytes[4] = {1, 2, 3, 4};
        putUint8Array(bytes, 4);
    }
    // Ignores both arguments, so every transfer syntax and encoding sees the same claimed length.
    Uint32 getLength(const E_TransferSyntax = EXS_LittleEndianImplicit,
                     const E_EncodingType = EET_UndefinedLength) override
    {
        return m_claimed;
    }

private:
    Uint32 m_claimed;
};
} // namespace

TEST(DatasetKeys, ValuesOfTwoGibibytesOrMoreAreRefusedNotCopied)
{
    // Covers the 2 GiB boundary 0x80000000, one past it, and a value near the Uint32 maximum. Each
    // must be refused, and v must keep its earlier content, so a refusal never clears or partly
    // fills the output.
    for (const Uint32 claimed : {Uint32(0x80000000u), Uint32(0x80000001u), Uint32(0xFFFFFFF0u)}) {
        ClaimedLengthElement element(claimed);
        QVariant v(QStringLiteral("untouched"));
        EXPECT_FALSE(DcmDatasetParser::getTagValue(&element, v, QString())) << claimed;
        EXPECT_EQ(v, QVariant(QStringLiteral("untouched"))) << claimed;
    }
}

TEST(DatasetKeys, RequestLevelAndUidHelpers)
{
    struct Case
    {
        const char* level;
        QueryRetrieveLevels expected;
    };
    // Matching is exact and case-sensitive: lowercase study and FRAME give UnknownLevel, as does a
    // dataset with no (0008,0052) at all.
    for (const Case& c : {Case{"PATIENT", PatientLevel}, Case{"STUDY", StudyLevel}, Case{"SERIES", SeriesLevel},
                          Case{"IMAGE", ImageLevel}, Case{"study", UnknownLevel}, Case{"FRAME", UnknownLevel},
                          Case{nullptr, UnknownLevel}}) {
        DcmDataset ds;
        if (c.level)
            ds.putAndInsertString(DCM_QueryRetrieveLevel, c.level);
        EXPECT_EQ(DcmDatasetParser::getQueryRetrieveLevel(&ds), c.expected) << (c.level ? c.level : "(none)");
    }

    DcmDataset ds;
    ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
    ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
    EXPECT_EQ(DcmDatasetParser::getUIDByQRLevel(&ds, StudyLevel), QStringLiteral("1.2.3"));
    EXPECT_EQ(DcmDatasetParser::getUIDByQRLevel(&ds, ImageLevel), QStringLiteral("1.2.3.4.5"));
    // ds has no SeriesInstanceUID, so the series UID is a null QString, not an empty one.
    // PatientLevel gives null as well, even with both UIDs present.
    EXPECT_TRUE(DcmDatasetParser::getUIDByQRLevel(&ds, SeriesLevel).isNull());
    EXPECT_TRUE(DcmDatasetParser::getUIDByQRLevel(&ds, PatientLevel).isNull());

    QString uid;
    DcmDatasetParser::generateUID(uid, StudyUidLevel);
    // Each UID level gets its own prefix, ending in .2., .3. or .4.; only the prefix is checked
    // because the rest varies per call.
    EXPECT_TRUE(uid.startsWith("1.2.276.0.7230010.3.1.2.")) << uid.toStdString();
    DcmDatasetParser::generateUID(uid, SeriesUidLevel);
    EXPECT_TRUE(uid.startsWith("1.2.276.0.7230010.3.1.3."));
    QString other;
    DcmDatasetParser::generateUID(other, InstanceUidLevel);
    EXPECT_TRUE(other.startsWith("1.2.276.0.7230010.3.1.4."));
    // Level 3 has no named level. uid, which held a series UID, ends up empty, so the output is
    // overwritten even when nothing is generated.
    DcmDatasetParser::generateUID(uid, GeneratingUidLevel(3));
    EXPECT_TRUE(uid.isEmpty());

    // Pins which transfer syntaxes map to true: the two uncompressed ones give false, while
    // unknown, JPEG 2000 lossless and deflated give true.
    EXPECT_FALSE(DcmDatasetParser::determineEncodingType(EXS_LittleEndianExplicit));
    EXPECT_FALSE(DcmDatasetParser::determineEncodingType(EXS_BigEndianImplicit));
    EXPECT_TRUE(DcmDatasetParser::determineEncodingType(EXS_Unknown));
    EXPECT_TRUE(DcmDatasetParser::determineEncodingType(EXS_JPEG2000LosslessOnly));
    EXPECT_TRUE(DcmDatasetParser::determineEncodingType(EXS_DeflatedLittleEndianExplicit));
}

TEST(DatasetKeys, SequenceValuesStopAtTheFirstMissingAttribute)
{
    // The item lacks (0008,0104) but has the designator and version. Stopping at the second
    // requested tag, rather than skipping it, is what the expected values show.
    auto file = DatasetTestSupport::fromLatin1Dump(QString::fromUtf8(R"(
(0008,0005) CS [ISO_IR 100]
(0010,0010) PN [Jérôme]
(0040,4018) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=3)
    (0008,0100) SH [CODE1]
    (0008,0102) SH [DCM]
    (0008,0103) SH [1.0]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
)"));
    ASSERT_TRUE(file);
    QVector<QPair<DcmTagKey, QString> > values;
    OFCondition result = DcmDatasetParser::getSequenceValues(
        *file->getDataset(), DCM_ScheduledWorkitemCodeSequence,
        {DCM_CodeValue, DCM_CodeMeaning, DCM_CodingSchemeDesignator, DCM_CodingSchemeVersion}, values);
    // The result reports failure yet keeps the values collected before the gap: only CodeValue.
    EXPECT_TRUE(result.bad());
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0].first, DCM_CodeValue);
    EXPECT_EQ(values[0].second, QStringLiteral("CODE1"));

    QString name = QStringLiteral("untouched");
    // A missing tag fails and leaves the output string untouched.
    EXPECT_TRUE(DcmDatasetParser::getElementValue(*file->getDataset(), DCM_PatientID, name, QString()).bad());
    EXPECT_EQ(name, QStringLiteral("untouched"));
    ASSERT_TRUE(
        DcmDatasetParser::getElementValue(*file->getDataset(), DCM_PatientName, name, QStringLiteral("ISO_IR 100"))
            .good());
    EXPECT_EQ(name, QString::fromUtf8("Jérôme"));
    ASSERT_TRUE(DcmDatasetParser::getElementValue(*file->getDataset(), DCM_PatientName, name, QString()).good());
    // Without a set argument, the Latin-1 bytes are not valid UTF-8, so they fall back to Latin-1
    // and give the same text as the explicit ISO_IR 100.
    EXPECT_EQ(name, QString::fromLatin1("J\xe9r\xf4me")) << "no character set: Latin-1";
}
