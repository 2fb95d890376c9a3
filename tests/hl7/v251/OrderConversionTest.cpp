/*
 * Parses whole OMG and OMI messages with a 2.5.1 converter and checks the patient, requested
 * procedure and procedure step records read from them. The message text is built here: identifier
 * writes a PID-3 repetition with dates counted from today, and imagingOrder puts patient segments,
 * an ORC, timing, a shared OBR and an optional IPC into an OMI. The records come from getters on
 * the accepted message. When an order lacks what a getter needs, the getter returns 0 or throws
 * ConvertToDicomError, and both outcomes are tested.
 */
#include "V251Fixtures.h"

#include "hl7/v251/MessageOMG.h"
#include "hl7/v251/MessageOMI.h"

#include <gtest/gtest.h>

#include <QDate>

using namespace hl7;

namespace {

QByteArray hl7Date(int daysFromToday)
{
    // Counting from the current date keeps the identifier cases true on any day the test runs; the
    // yyyyMMdd pattern gives eight digits such as 20240520.
    return QDate::currentDate().addDays(daysFromToday).toString("yyyyMMdd").toLatin1();
}

// A CX with its effective (CX-7) and expiration (CX-8) dates, each given in
// days from today or left out.
QByteArray identifier(const char* id, std::optional<int> effective, std::optional<int> expiration)
{
    // Fills components 4 and 5 with HOSP and MR and leaves 6 empty; an absent date leaves its
    // component empty, so identifier("A", nullopt, nullopt) is A^^^HOSP^MR^^^.
    return QByteArray(id) + "^^^HOSP^MR^^" + (effective ? hl7Date(*effective) : "") + "^"
           + (expiration ? hl7Date(*expiration) : "");
}

// Its accession (18) and step (20) differ from every IPC used, so the imaging tests show which
// source is read; its field 16 gives the requesting physician "House^Greg^^^".
const QByteArray imagingObr = segmentWith("OBR", {{1, "1"}, {2, "ORD-1^RIS"}, {4, "^^^MRHEAD^MR Head^LOCAL"},
                                                   {16, "7^House^Greg"}, {18, "ACC-OBR"}, {20, "STEP-OBR"},
                                                   {24, "MR"}});

std::shared_ptr<v251::MessageOMI> imagingOrder(const HL7Converter& converter, const QList<QByteArray>& patient,
                                               const QByteArray& ipc, const QList<QByteArray>& timing = {
                                                                          "TQ1|1||||||20240520093000"})
{
    QList<QByteArray> segments = patient;
    segments << "ORC|NW|ORD-1^RIS" << timing << imagingObr;
    // An empty ipc leaves the segment out, which the refusal test relies on for an order without
    // IPC.
    if (!ipc.isEmpty())
        segments << ipc;
    return accepted<v251::MessageOMI>(converter, message251("OMI^O23^OMI_O23", segments));
}

const QList<QByteArray> plainPatient = {"PID|1||123||Doe^John", "PV1|1|O"};

} // namespace

// PID-3 repetitions are tried in order and the first in force today wins: an effective date of
// today counts, an expiration date of today does not. When no repetition is in force the id falls
// back to PID-2, as the "PID2" rows show.
TEST(OrderConversion, PatientIdIsTheIdentifierInForceToday)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    using std::nullopt;
    struct Case
    {
        const char* name;
        QByteArray pid3;
        const char* expected;
    };
    const Case cases[] = {
        {"no dates", identifier("A", nullopt, nullopt), "A"},
        {"effective since last year, no expiry", identifier("A", -365, nullopt), "A"},
        {"effective today", identifier("A", 0, nullopt), "A"},
        {"effective tomorrow", identifier("A", 1, nullopt), "PID2"},
        {"expires tomorrow", identifier("A", nullopt, 1), "A"},
        {"expires today", identifier("A", nullopt, 0), "PID2"},
        {"inside both dates", identifier("A", -2, 2), "A"},
        {"expired, then undated", identifier("OLD", nullopt, -1) + "~" + identifier("NEW", nullopt, nullopt), "NEW"},
        {"not yet, then current", identifier("NEXT", 1, nullopt) + "~" + identifier("NOW", -1, 1), "NOW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a complete imaging order with the same IPC; only PID-2 and PID-3 vary.
        auto message = imagingOrder(converter, {"PID|1|PID2|" + c.pid3 + "||Doe^John", "PV1|1|O"}, "IPC|A|1|1.2|2");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->patient().id, c.expected);
    }
}

TEST(OrderConversion, PatientRecordFromPatientVisitAndObservations)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    struct Case
    {
        const char* name;
        QList<QByteArray> observations;
        QByteArray pv1;
        double weight;
        double height;
        int pregnancy;
    };
    // Weight is read in kilograms and height in metres: 75000 g gives 75, 180 cm and 1800 mm give
    // 1.8, and units may come from the alternate identifier ("^^^kg"). Pounds give 0, a height
    // with no units is taken as it stands (1.7), and only the first body weight observation
    // counts, so a text value leaves 0 even with a numeric one after it. B6 in the second PV1-15
    // repetition gives pregnancy status 3; without PV1-15 it is 4.
    const Case cases[] = {
        {"grams and centimetres",
         {"OBX|1|NM|29463-7^Body weight^LN||75000|g", "OBX|2|NM|8302-2^Body height^LN||180|cm"}, "PV1|1|O", 75, 1.8,
         4},
        {"millimetres, units only as alternate",
         {"OBX|1|NM|29463-7^Body weight^LN||70|^^^kg", "OBX|2|NM|8302-2^Body height^LN||1800|mm"}, "PV1|1|O", 70,
         1.8, 4},
        {"unsupported and empty units", {"OBX|1|NM|29463-7^Body weight^LN||150|lb", "OBX|2|NM|8302-2^^LN||1.7"},
         "PV1|1|O", 0, 1.7, 4},
        {"first weight counts, text value is 0",
         {"OBX|1|ST|29463-7^Body weight^LN||heavy|kg", "OBX|2|NM|29463-7^Body weight^LN||80|kg"}, "PV1|1|O", 0, 0, 4},
        {"pregnant in the second repetition", {}, segmentWith("PV1", {{1, "1"}, {2, "O"}, {15, "A1~B6"}}), 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields shared by all cases: PID-7 for birth date, PID-8 for sex, component 5 of PID-27
        // for military status and OBR-13 for the additional information; the name comes back with
        // five components, "Doe^John^^^".
        QList<QByteArray> segments = {segmentWith("PID", {{1, "1"}, {3, "123"}, {5, "Doe^John"}, {7, "19800102"},
                                                          {8, "F"}, {27, "M^^^^Major"}}),
                                      c.pv1,
                                      "ORC|NW|1",
                                      "TQ1|1||||||20240520",
                                      segmentWith("OBR", {{1, "1"}, {3, "5"}, {4, "CT"}, {13, "Allergic to contrast"}})};
        segments << c.observations;
        auto message = accepted<v251::MessageOMG>(converter, message251("OMG^O19^OMG_O19", segments));
        ASSERT_NE(message, nullptr);
        const PatientInfo patient = message->patient();
        EXPECT_DOUBLE_EQ(patient.weight, c.weight);
        EXPECT_DOUBLE_EQ(patient.height, c.height);
        EXPECT_EQ(patient.pregnancyStatus, c.pregnancy);
        EXPECT_EQ(patient.name, "Doe^John^^^");
        EXPECT_EQ(patient.sex, PatientSex::F);
        EXPECT_EQ(patient.birthDate.date(), QDate(1980, 1, 2));
        EXPECT_EQ(patient.militaryStatus, "Major");
        EXPECT_EQ(patient.additionalInfo, "Allergic to contrast");
    }
}

TEST(OrderConversion, GeneralOrderProcedureAndStep)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    // The id getters read ORC-3 (41), OBR-3 (12) and OBR-20 (55). Of the two TQ1 segments only the
    // second has a start, which becomes the step start at 09:30.
    const QList<QByteArray> segments = {
        "PID|1||123||Doe^John",
        segmentWith("PV1", {{1, "1"}, {2, "O"}, {8, "^NoName^^^^^^^^B~12^Welby^Marcus^^^Dr^MD"}, {19, "V77^^^HOSP"}}),
        "ORC|NW|ORD-9^RIS|41",
        "ZDS|1.2.840.99",
        "TQ1|1",
        "TQ1|2||||||202405200930",
        segmentWith("OBR", {{1, "1"},
                            {2, "ORD-9^RIS"},
                            {3, "12"},
                            {4, "CT1^CT Head^L^CTH^Head CT^ALT"},
                            {16, "7^House^Greg"},
                            {18, "ACC-3"},
                            {20, "55"},
                            {24, "CT"},
                            {34, "3&Tech&Tom"},
                            {44, "P1^Proc^LOC^P2^Alt proc^ALT"}}),
    };
    auto message = accepted<v251::MessageOMG>(converter, message251("OMG^O19^OMG_O19", segments));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->orderEvent(), OrderEvent::NW);
    EXPECT_EQ(message->orderId(), 41u);
    EXPECT_EQ(message->procedureId(), 12u);
    EXPECT_EQ(message->stepId(), 55u);

    // The procedure code comes from OBR-44: components 1 to 3 give value, meaning and scheme, and
    // component 5 the description. Component 1 of PV1-19 gives the admission id and ZDS-1 the
    // study UID.
    const RequestProcedure procedure = message->procedureInfo();
    EXPECT_EQ(procedure.id, "12");
    EXPECT_EQ(procedure.description, "Alt proc");
    EXPECT_EQ(procedure.codeValue, "P1");
    EXPECT_EQ(procedure.codingSchemeDesignator, "LOC");
    EXPECT_EQ(procedure.codeMeaning, "Proc");
    EXPECT_EQ(procedure.accessionNumber, "ACC-3");
    EXPECT_EQ(procedure.requestingPhysician, "House^Greg^^^");
    // The first doctor carries another name type; the degree of the second
    // does not matter.
    EXPECT_EQ(procedure.referringPhysician, "Welby^Marcus^^Dr^");
    EXPECT_EQ(procedure.admissionId, "V77");
    EXPECT_EQ(procedure.studyInstanceUid, "1.2.840.99");

    // The step takes code and description from the alternate triple of OBR-4 (CTH, Head CT, ALT),
    // the modality from OBR-24 and the performing physician from the subcomponents of OBR-34 after
    // the first.
    const ProcedureStep step = message->stepInfo();
    EXPECT_EQ(step.startDateTime, QDateTime(QDate(2024, 5, 20), QTime(9, 30)));
    EXPECT_EQ(step.modality, "CT");
    EXPECT_EQ(step.performingPhysician, "Tech^Tom^^^");
    EXPECT_EQ(step.description, "Head CT");
    EXPECT_EQ(step.codeMeaning, "Head CT");
    EXPECT_EQ(step.codeValue, "CTH");
    EXPECT_EQ(step.codingSchemeDesignator, "ALT");
    EXPECT_EQ(step.id, "55");
}

TEST(OrderConversion, ImagingOrderTakesItsIdentifiersAndModalityFromTheIpc)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    struct Case
    {
        const char* name;
        QByteArray ipc;
        const char* modality;
        const char* codeValue;
        const char* meaning;
    };
    // The IPC supplies accession (1), procedure id (2), study UID as the first component of 3,
    // step id (4) and modality (5), using component 5 when component 1 is empty, as in "^^^^US".
    // The step code comes from IPC-6 and prefers its alternate triple; without IPC-6 it stays
    // empty even though the OBR carries a code.
    const Case cases[] = {
        {"identifier and text", "IPC|ACC-1^RIS|123|1.2.3^X|9|MR^Magnetic resonance^DCM|P1^Brain^L|||AE_MR1", "MR",
         "P1", "Brain"},
        {"identifier alone", "IPC|ACC-1|123|1.2.3|9|CT^^DCM|P1^Brain^L^P9^Brain alt^ALT", "CT", "P9", "Brain alt"},
        {"alternate text only", "IPC|ACC-1|123|1.2.3|9|^^^^US", "US", "", ""},
        {"no modality", "IPC|ACC-1|123|1.2.3|9", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = imagingOrder(converter, plainPatient, c.ipc);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->procedureId(), 123u);
        EXPECT_EQ(message->stepId(), 9u);
        const RequestProcedure procedure = message->procedureInfo();
        EXPECT_EQ(procedure.id, "123");
        EXPECT_EQ(procedure.accessionNumber, "ACC-1");
        EXPECT_EQ(procedure.studyInstanceUid, "1.2.3");
        EXPECT_EQ(procedure.requestingPhysician, "House^Greg^^^");
        const ProcedureStep step = message->stepInfo();
        EXPECT_EQ(step.modality, c.modality);
        EXPECT_EQ(step.codeValue, c.codeValue);
        EXPECT_EQ(step.codeMeaning, c.meaning);
        EXPECT_EQ(step.id, "9");
    }
    // Only the first case fills IPC-9, so the station AE title is checked on it alone.
    auto message = imagingOrder(converter, plainPatient, cases[0].ipc);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->stepInfo().stationAeTitle, "AE_MR1");
}

TEST(OrderConversion, OrdersThatCannotGiveARecordAreRefused)
{
    const Hl7Host host = testHost("2.5.1");
    v251::ConverterV251 converter(host);
    // No IPC: neither procedure nor step; the numbers match nothing stored.
    auto withoutIpc = imagingOrder(converter, plainPatient, QByteArray());
    ASSERT_NE(withoutIpc, nullptr);
    EXPECT_THROW(withoutIpc->procedureInfo(), ConvertToDicomError);
    EXPECT_THROW(withoutIpc->stepInfo(), ConvertToDicomError);
    // The id getters give 0 when they have nothing to read, here and for the patient-only message
    // below.
    EXPECT_EQ(withoutIpc->procedureId(), 0u);
    EXPECT_EQ(withoutIpc->stepId(), 0u);
    EXPECT_NO_THROW(withoutIpc->patient());

    // The first valid start of the timing groups counts; without one the step
    // fails before anything else is read.
    auto secondTiming = imagingOrder(converter, plainPatient, "IPC|A|1|1.2|2",
                                     {"TQ1|1", "TQ1|2||||||20240521"});
    ASSERT_NE(secondTiming, nullptr);
    // TQ1|1 has no start, so the date is the second group's 21 May.
    EXPECT_EQ(secondTiming->stepInfo().startDateTime.date(), QDate(2024, 5, 21));
    auto noStart = imagingOrder(converter, plainPatient, "IPC|A|1|1.2|2", {"TQ1|1"});
    ASSERT_NE(noStart, nullptr);
    EXPECT_THROW(noStart->stepInfo(), ConvertToDicomError);

    // A patient without order and an unknown section in a general order.
    auto patientOnly = accepted<v251::MessageOMI>(converter, message251("OMI^O23^OMI_O23", plainPatient));
    ASSERT_NE(patientOnly, nullptr);
    EXPECT_EQ(patientOnly->orderEvent(), OrderEvent::Unknown);
    EXPECT_EQ(patientOnly->orderId(), 0u);
    EXPECT_THROW(patientOnly->procedureInfo(), ConvertToDicomError);
    auto unknownSection = accepted<v251::MessageOMG>(
        converter, message251("OMG^O19^OMG_O19", {"PID|1||1||A", "PV1|1|O", "ORC|NW||X1", "TQ1|1||||||2024",
                                                  segmentWith("OBR", {{1, "1"}, {3, "5"}, {4, "CT"}, {24, "ZZ"}})}));
    ASSERT_NE(unknownSection, nullptr);
    // ORC-3 holds "X1", not a number, so the order id is 0; the section is the ZZ in OBR-24.
    EXPECT_EQ(unknownSection->orderId(), 0u);
    EXPECT_THROW(unknownSection->stepInfo(), ConvertToDicomError);
}
