/*
 * Unit tests for the in-memory archive records. They cover how DicomValuesHolder stores, groups,
 * types and merges tag values, and how a Study, Series and DicomObject built from one holder make
 * up a stored file path under a storage device. They also cover how ArchivePath names instance
 * files, how DicomStorageDevice rewrites the path it is given, and the defaults of DcmImageInfo
 * frames. Records are built parent first, study then series then object, each factory taking the
 * parent just made. The tests then delete only the object. No database is touched.
 */
#include "core/DiskUtils.h"
#include "database/archive/ArchivePath.h"
#include "database/archive/DcmImageInfo.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>

// isEmpty looks at every held value, while exists(entity) and getKeys(entity) only see keys inside
// that entity's range, so one key can be held without belonging to any group.
TEST(DicomValuesHolder, KeyOutsideEveryGroupIsHeldButNotGrouped)
{
    DicomValuesHolder holder;
    holder.setValue(ReferringPhysicianName, QStringLiteral("Doe"));
    EXPECT_FALSE(holder.isEmpty());
    EXPECT_FALSE(holder.exists(StudyEntity));
    EXPECT_TRUE(holder.getKeys(StudyEntity).isEmpty());
    EXPECT_TRUE(holder.exists(ReferringPhysicianName));
}

TEST(DicomValuesHolder, GroupsFollowTheKeyRanges)
{
    DicomValuesHolder holder;
    // Four keys go in, but only three come out across the two worklist groups checked below;
    // WorklistPatientSize is held yet listed in neither.
    for (KeysDicom key : {ScheduledModality, ProcedureStepState, WorklistPatientSize, WorklistPatientWeight})
        holder.setValue(key, QStringLiteral("x"));
    // Keys come back in ascending key order, not insertion order, so WorklistPatientWeight is
    // listed ahead of ProcedureStepState although it was set after it.
    EXPECT_EQ(holder.getKeys(UwlEntity), (QVector<KeysDicom>{WorklistPatientWeight, ProcedureStepState}));
    EXPECT_EQ(holder.getKeys(MwlEntity), (QVector<KeysDicom>{ScheduledModality}));
    // An entity value the holder has no range for gives an empty list and false, not a failure.
    EXPECT_TRUE(holder.getKeys(static_cast<KeysEntityType>(7)).isEmpty());
    EXPECT_FALSE(holder.exists(static_cast<KeysEntityType>(7)));
}

TEST(DicomValuesHolder, KeysComeInAscendingOrderAndEmptyValuesCount)
{
    DicomValuesHolder holder;
    // InstitutionName is set first and to an empty QString, yet it is listed last and still counts
    // as present: order follows the key, and an empty value is still a value.
    holder.setValue(InstitutionName, QString());
    holder.setValue(PatientID, QStringLiteral("p"));
    holder.setValue(StudyDate, QStringLiteral("20200101"));
    EXPECT_EQ(holder.getKeys(StudyEntity), (QVector<KeysDicom>{PatientID, StudyDate, InstitutionName}));
    EXPECT_TRUE(holder.exists(InstitutionName));
}

TEST(DicomValuesHolder, DefaultIsReturnedForAbsentKeys)
{
    DicomValuesHolder holder;
    // With no value held, getParameter hands back exactly the default passed in, so an invalid
    // QVariant stays invalid and 17 comes back as 17.
    EXPECT_FALSE(holder.getParameter(PatientID, QVariant()).isValid());
    EXPECT_EQ(holder.getParameter(PatientID, 17).toInt(), 17);
}

TEST(DicomValuesHolder, MergeTakesTheOtherValuesAndLeavesTheOtherAlone)
{
    DicomValuesHolder a;
    DicomValuesHolder b;
    a.setValue(StudyInstanceUID, QStringLiteral("1.1"));
    a.setValue(PatientID, QStringLiteral("onlyA"));
    b.setValue(StudyInstanceUID, QStringLiteral("2.2"));
    b.setValue(Modality, QStringLiteral("CT"));
    // A copy taken before the merge lets the check below prove that += left the right-hand holder
    // unchanged.
    const DicomValuesHolder copyOfB = b;
    // On a shared key the right-hand value wins (StudyInstanceUID becomes "2.2"). Keys only in the
    // left holder are kept (PatientID), and keys only in the right are added (Modality).
    a += b;
    EXPECT_EQ(a.getParameter(StudyInstanceUID).toString(), QStringLiteral("2.2"));
    EXPECT_EQ(a.getParameter(PatientID).toString(), QStringLiteral("onlyA"));
    EXPECT_EQ(a.getParameter(Modality).toString(), QStringLiteral("CT"));
    // Nothing flows back the other way: b gains no PatientID from a.
    EXPECT_EQ(b.values(), copyOfB.values());
    EXPECT_FALSE(b.exists(PatientID));
}

TEST(DicomValuesHolder, KeyDataTypes)
{
    // Keys are given by their raw enum number, so the table reads as a map from number to expected
    // type. A failure prints the number of the key.
    const struct {
        int key;
        KeyDataType type;
    } cases[] = {{3, DateType},    {5, DateType},     {17, DateType},    {20, DateType},    {29, DateType},
                 {40, DateType},   {52, DateType},    {6, TimeType},     {18, TimeType},    {21, TimeType},
                 {30, TimeType},   {53, TimeType},    {13, IntegerType}, {25, IntegerType}, {32, IntegerType},
                 {35, IntegerType}, {54, StringType}, {65, StringType},  {70, StringType},  {0, StringType}};
    // Each number is cast back to KeysDicom before getKeyDataType is asked, so a wrong entry shows
    // as a mismatch for that number only.
    for (const auto& c : cases)
        EXPECT_EQ(DicomValuesHolder::getKeyDataType(static_cast<KeysDicom>(c.key)), c.type) << "key " << c.key;
}

namespace {

// One row of the path table. It holds the five tag values an instance needs, the storage root, and
// the two expected results: the study-relative folder and the full file path.
struct PathCase {
    const char* name;
    const char* patientId;
    const char* studyDate;
    const char* studyUid;
    const char* modality;
    const char* sopUid;
    const char* storage;
    const char* expectedStudyPath;
    const char* expectedFullPath;
};

// Builds the study, series and object chain from one holder, then gives the object storage device
// id 1 rooted at the case's storage path. Only the object is returned, so the caller deletes that
// alone.
DicomObject* makeInstance(const PathCase& c)
{
    DicomValuesHolder values;
    values.setValue(PatientID, QString::fromUtf8(c.patientId));
    values.setValue(StudyDate, QString::fromUtf8(c.studyDate));
    values.setValue(StudyInstanceUID, QString::fromUtf8(c.studyUid));
    values.setValue(Modality, QString::fromUtf8(c.modality));
    values.setValue(SOPInstanceUID, QString::fromUtf8(c.sopUid));
    Study* study = Study::createFromDicomTags(values);
    Series* series = Series::createFromDicomValues(values, study);
    DicomObject* object = DicomObject::createFromDicomValues(values, series);
    // Without a device getFullPath is empty (see MissingDeviceOrParentsGiveNoPath), so the device
    // must be set before any path is read.
    object->setStorageDevice(new DicomStorageDevice(1, QString::fromUtf8(c.storage)));
    return object;
}

} // namespace

// The study folder is the date split into year, month and day, then the first character of the
// patient id in upper case, then the cleaned patient id, then the study UID. The file is modality,
// a dot and the SOP UID. For "plain", 20240131 gives 2024/01/31 and "ab12" gives A/ab12, so the
// full path is /data/s1/2024/01/31/A/ab12/1.2.3/CT.1.2.3.4.
TEST(StoredFilePath, CaseTable)
{
    // An empty date leaves empty segments in front ("/A/..."), and a four-digit date leaves month
    // and day empty ("2024///"). ':' becomes '-', a blank '_', '*' "[as]", '?' "[qs]", and a
    // slash, backslash or control character '_'. Where cleaning changes the file name, a '~' and a
    // fixed suffix follow it.
    const PathCase cases[] = {
        {"plain", "ab12", "20240131", "1.2.3", "CT", "1.2.3.4", "/data/s1", "2024/01/31/A/ab12/1.2.3",
         "/data/s1/2024/01/31/A/ab12/1.2.3/CT.1.2.3.4"},
        {"colon and blank", "x:y z", "20240131", "1.2.3", "CT", "1.2.3.4", "/data/s1", "2024/01/31/X/x-y_z/1.2.3",
         "/data/s1/2024/01/31/X/x-y_z/1.2.3/CT.1.2.3.4"},
        {"empty date", "ab12", "", "1.2.3", "CT", "1.2.3.4", "/data/s1", "/A/ab12/1.2.3",
         "/data/s1//A/ab12/1.2.3/CT.1.2.3.4"},
        {"empty patient", "", "20240131", "1.2.3", "CT", "1.2.3.4", "/data/s1", "2024/01/31//1.2.3",
         "/data/s1/2024/01/31//1.2.3/CT.1.2.3.4"},
        {"short date", "ab12", "2024", "1.2.3", "CT", "1.2.3.4", "/data/s1", "2024///A/ab12/1.2.3",
         "/data/s1/2024///A/ab12/1.2.3/CT.1.2.3.4"},
        {"windows root kept", "ab12", "20240131", "1.2.3", "CT", "1.2.3.4", "C:\\data",
         "2024/01/31/A/ab12/1.2.3", "C:\\data/2024/01/31/A/ab12/1.2.3/CT.1.2.3.4"},
        {"wildcards replaced", "a*b?", "20240131", "1.2", "MR", "9", "/s", "2024/01/31/A/a[as]b[qs]/1.2",
         "/s/2024/01/31/A/a[as]b[qs]/1.2/MR.9"},
        // Values from a peer never add or climb folder levels.
        {"slash in patient id", "a/b", "20240131", "1.2", "CT", "9", "/s", "2024/01/31/A/a_b/1.2",
         "/s/2024/01/31/A/a_b/1.2/CT.9"},
        {"dot-dot patient id", "..", "20240131", "1.2", "CT", "9", "/s", "2024/01/31/__/___/1.2",
         "/s/2024/01/31/__/___/1.2/CT.9"},
        {"dot-dot study uid", "p", "20240131", "..", "CT", "9", "/s", "2024/01/31/P/p/___",
         "/s/2024/01/31/P/p/___/CT.9"},
        {"traversal in sop uid", "p", "20240131", "1.2", "CT", "/../../etc/passwd", "/s", "2024/01/31/P/p/1.2",
         "/s/2024/01/31/P/p/1.2/CT._.._.._etc_passwd~7e2a33c5e0ce87a6dc4e1a5019c39fe0"},
        {"traversal in modality", "p", "20240131", "1.2", "../..", "9", "/s", "2024/01/31/P/p/1.2",
         "/s/2024/01/31/P/p/1.2/.._...9~f07d04be6a5428394adf1092a84da75b"},
        {"backslash in date", "p", "20\\0..01", "1.2", "CT", "9", "/s", "20_0/___/01/P/p/1.2",
         "/s/20_0/___/01/P/p/1.2/CT.9"},
        {"nul in patient id", "a\x01" "b", "20240131", "1.2", "CT", "9", "/s", "2024/01/31/A/a_b/1.2",
         "/s/2024/01/31/A/a_b/1.2/CT.9"},
    };
    // Each case builds and deletes its own chain, so the cases do not share records.
    for (const PathCase& c : cases) {
        DicomObject* object = makeInstance(c);
        // The study path is checked on its own first, so a failure shows whether the folder part
        // or the file part went wrong.
        EXPECT_EQ(object->getSeries()->getStudy()->getPath(), QString::fromUtf8(c.expectedStudyPath)) << c.name;
        const QString full = object->getFullPath();
        EXPECT_EQ(full, QString::fromUtf8(c.expectedFullPath)) << c.name;
        // The containment check runs only for roots written with slashes, because it compares the
        // cleaned path against the root exactly as given.
        if (!QString::fromUtf8(c.storage).contains('\\')) {
            // QDir::cleanPath resolves "." and ".." segments and merges repeated slashes, so this
            // tests where the path really points rather than how it is spelled.
            const QString clean = QDir::cleanPath(full);
            // Every case must stay below its root plus '/'. For "dot-dot patient id" the ".." has
            // become "___", so no segment can climb out.
            EXPECT_TRUE(clean.startsWith(QString::fromUtf8(c.storage) + '/')) << c.name << " " << qPrintable(clean);
        }
        delete object;
    }
}

// Cleaning maps many values to one text; the file names of different
// instances must still differ, while clean values keep their old names.
TEST(StoredFilePath, DifferentInstancesNeverShareAName)
{
    // "M." plus 58 X's and a 30-digit tail give a modality and UID whose joined name is long. The
    // two long rows differ only in ':' against '-', which cleaning makes alike.
    const std::string longModality = "M." + std::string(58, 'X');
    // This UID and the longModality above differ only in the character that cleaning rewrites, so
    // their names must be told apart and still kept short.
    const std::string longUid = "1.2.826.0.1.3680043.9.7011.4." + std::string(30, '7');
    const struct {
        const char* modality;
        std::string sopUid;
    } values[] = {
        {"CT", "1.2.826.0.1.3680043.9.7011.1"}, {"CT.1", "2.826.0.1.3680043.9.7011.1"},
        {"CT", "1.2.3.6.1:1"},                  {"CT", "1.2.3.6.1-1"},
        {"CT", "1.2.3.7/1"},                    {"CT", "1.2.3.7_1"},
        {"CT", "1.2.3.7\\1"},                   {"CT", ".."},
        {"CT.", "."},                           {"CT", "1.2 3"},
        {"CT", "1.2_3"},                        {"CT", "1.2~3"},
        {"", "CT.1.2"},                         {"", "1.2"},
        {"CT", "1.2[qs]"},                      {"CT", "1.2?"},
        {longModality.c_str(), longUid + ":1"}, {longModality.c_str(), longUid + "-1"},
    };
    // Every name seen so far; any repeat fails the check below.
    QSet<QString> names;
    for (const auto& v : values) {
        // The pairs are built so that a plain join or a plain clean would collide. For example
        // "CT" with "1.2.826…" and "CT.1" with "2.826…" both join to the same text, and ":1" and
        // "-1" clean alike.
        const QString name = ArchivePath::instanceFileName(QString::fromUtf8(v.modality), QString::fromStdString(v.sopUid));
        // The failure message prints both inputs and the name they gave.
        EXPECT_FALSE(names.contains(name)) << v.modality << " " << v.sopUid << " -> " << name.toStdString();
        names.insert(name);
        // The name must fit in 255 UTF-8 bytes even for the long pair, so a long name is shortened
        // without losing what tells it apart.
        EXPECT_LE(name.toUtf8().size(), 255) << v.sopUid;
        // The name is already in the form safePathComponent produces, so cleaning it again changes
        // nothing.
        EXPECT_EQ(DiskUtils::safePathComponent(name), name) << v.sopUid;
    }
    // Clean values, and the empty modality, keep the names of stored files.
    EXPECT_EQ(ArchivePath::instanceFileName(QStringLiteral("CT"), QStringLiteral("1.2.826.0.1.3680043.9.7011.1")),
              QStringLiteral("CT.1.2.826.0.1.3680043.9.7011.1"));
    // "SR_X-1" already holds the '_' and '-' that cleaning produces, yet it is kept as written,
    // not marked as changed.
    EXPECT_EQ(ArchivePath::instanceFileName(QStringLiteral("SR_X-1"), QStringLiteral("1.2.3.7_1")),
              QStringLiteral("SR_X-1.1.2.3.7_1"));
    // An empty modality still gets the dot, giving ".1.2".
    EXPECT_EQ(ArchivePath::instanceFileName(QString(), QStringLiteral("1.2")), QStringLiteral(".1.2"));
}

TEST(StoredFilePath, MissingDeviceOrParentsGiveNoPath)
{
    DicomValuesHolder values;
    values.setValue(SOPInstanceUID, QStringLiteral("1.2"));
    // The series hangs under a default-constructed Study and the object has no device, so there is
    // no root to build on.
    DicomObject* noDevice = DicomObject::createFromDicomValues(values, Series::createFromDicomValues(values, new Study));
    EXPECT_TRUE(noDevice->getFullPath().isEmpty());
    // A device whose path is empty also gives no path.
    noDevice->setStorageDevice(new DicomStorageDevice(1, QString()));
    EXPECT_TRUE(noDevice->getFullPath().isEmpty());
    delete noDevice;

    // A series built with a null study leaves no study folder, so even a device with a root gives
    // an empty path.
    DicomObject* noStudy = DicomObject::createFromDicomValues(values, Series::createFromDicomValues(values, nullptr));
    noStudy->setStorageDevice(new DicomStorageDevice(1, QStringLiteral("/s")));
    EXPECT_TRUE(noStudy->getFullPath().isEmpty());
    delete noStudy;
}

// A drive-letter path is turned to backslashes. A UNC path gets backslashes plus a trailing one. A
// path starting with one backslash becomes a slash path. A slash path keeps its trailing slash.
TEST(DicomStorageDevice, NormalisesPaths)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"C:/data/x", "C:\\data\\x"},
                 {"\\\\server/share", "\\\\server\\share\\"},
                 {"\\\\server\\share\\", "\\\\server\\share\\"},
                 {"\\data\\x", "/data/x"},
                 {"/data/x/", "/data/x/"}};
    // Each input goes through the constructor and then again through setStoragePath, and both must
    // give the same normalised text.
    for (const auto& c : cases) {
        DicomStorageDevice device(3, QString::fromUtf8(c.in));
        EXPECT_EQ(device.getStoragePath(), QString::fromUtf8(c.out)) << c.in;
        // A device built from just an id and a path is disabled and reports no free space.
        EXPECT_FALSE(device.isEnabled());
        EXPECT_EQ(device.getFreeSpace(), 0);
        // Feeding the original input through the setter checks that it applies the same rewrite as
        // the constructor.
        device.setStoragePath(QString::fromUtf8(c.in));
        EXPECT_EQ(device.getStoragePath(), QString::fromUtf8(c.out)) << c.in;
    }
    // The four-argument form sets the enabled flag and the free space, here true and 99.
    DicomStorageDevice device(4, QStringLiteral("/a"), true, 99);
    // copy() hands back a new device the caller owns, so unique_ptr frees it. Its id, path, flag
    // and free space must all match the source.
    std::unique_ptr<DicomStorageDevice> copy(device.copy());
    EXPECT_EQ(copy->getID(), 4);
    EXPECT_EQ(copy->getStoragePath(), QStringLiteral("/a"));
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_EQ(copy->getFreeSpace(), 99);
}

// The factories read what the holder offers and fall back to defaults elsewhere. Database ids stay
// -1 until a row is stored, a missing instance number reads as "0", and no storage device is set.
TEST(Records, FactoriesFillFieldsAndDefaults)
{
    DicomValuesHolder values;
    // Twenty characters go in and the series keeps the first 16: "12345678901234567890" becomes
    // "1234567890123456".
    values.setValue(RequestedProcedureID, QStringLiteral("12345678901234567890"));
    values.setValue(AccessionNumber, QStringLiteral("12345678901234567"));
    values.setValue(ReferringPhysicianName, QStringLiteral("Doc"));
    // Rows holds text that is not a number, so it reads as 0. Columns is given as an int and is
    // kept as 512.
    values.setValue(Rows, QStringLiteral("abc"));
    values.setValue(Columns, 512);
    Study* study = Study::createFromDicomTags(values);
    // -1 marks a study not yet stored, and the same holds for its patient key.
    EXPECT_EQ(study->getDatabaseId(), -1);
    EXPECT_EQ(study->getPatientKey(), -1);
    EXPECT_EQ(study->getPhysicianName(), QStringLiteral("Doc"));
    // The cut setting is off by default: the value stays whole.
    EXPECT_EQ(study->getAccessionNumber().size(), 17);
    Series* series = Series::createFromDicomValues(values, study);
    EXPECT_EQ(series->getRequestedProcedureId(), QStringLiteral("1234567890123456"));
    EXPECT_EQ(series->getDatabaseId(), -1);
    DicomObject* object = DicomObject::createFromDicomValues(values, series);
    // No InstanceNumber was set, so the factory fills in "0".
    EXPECT_EQ(object->getInstanceNumber(), QStringLiteral("0"));
    EXPECT_EQ(object->getRows(), 0);
    EXPECT_EQ(object->getColumns(), 512);
    EXPECT_EQ(object->getDatabaseId(), -1);
    EXPECT_EQ(object->getStorageDevice(), nullptr);
    delete object; // frees series and study too

    // Setting a null study on a default Series must not fail.
    Series orphan;
    orphan.setStudy(nullptr);
}

TEST(DcmImageInfo, RescaleNearZeroRuleAndFirstFrame)
{
    DcmImageFrameInfo frame;
    EXPECT_FLOAT_EQ(frame.getRescaleSlope(), 1.0f);
    EXPECT_FLOAT_EQ(frame.getRescaleIntercept(), 0.0f);
    // The slope is kept as given, even when negative, but an intercept this close to zero is
    // stored as exactly 0.
    frame.setRescale(-0.5f, 0.000001f);
    EXPECT_FLOAT_EQ(frame.getRescaleSlope(), -0.5f);
    EXPECT_FLOAT_EQ(frame.getRescaleIntercept(), 0.0f);
    frame.setRescale(2.0f, -1024.0f);
    frame.setPixelSpacing(0.5, 0.7);

    // The original frame size reads columns as width and rows as height, so 640 and 480 give
    // QSize(640, 480).
    DcmImageInfo info;
    info.setColumns(640);
    info.setRows(480);
    EXPECT_EQ(info.getFrameOriginalImageSize(), QSize(640, 480));
    // The frame's later rescale (2, -1024) and pixel spacing (0.5, 0.7) are what the first frame
    // reports back; index 1 of the spacing is 0.7.
    info.setFirstFrame(frame);
    EXPECT_FLOAT_EQ(info.getFirstFrame().getRescaleIntercept(), -1024.0f);
    EXPECT_DOUBLE_EQ(info.getFirstFrame().getPixelSpacing()[1], 0.7);
}
