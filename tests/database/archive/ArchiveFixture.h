/*
 * Test fixture for the archive data-access classes. SetUp opens a SqlConnection and deletes every
 * row from the listed study, storage-device, unremoved-path and emptied tables, then stores one
 * enabled storage device; storeInstance falls back to that device when no other is given. The
 * helpers build DicomValuesHolder records and store them through StudyDAO, SeriesDAO and
 * DicomObjectsDAO. storeStudy and storeSeries return the database ID that the next store in the
 * chain needs. count runs a single-value SQL query, and deleteAll frees the records that DAO
 * finders return as raw pointers.
 */
#pragma once

#include "core/SqlConnection.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "database/archive/Series.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"
#include "database/archive/UnremovedPathsDAO.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVector>

#include <memory>
#include <ostream>

// Declared inside the Qt namespace so that gtest finds it by argument-dependent lookup and prints
// a failing QString as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

// Empty archive tables and helpers that store studies, series and instances
// through the data-access classes themselves.
class ArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SqlConnection c;
        ASSERT_TRUE(c.isOpen());
        // Each DELETE is asserted, so a failed statement stops the test before any data is stored.
        for (const char* table :
             {"DICOM_STUDIES", "DICOM_STORAGE_DEVICES", "DICOM_UNREMOVED_PATHS", "DICOM_SERIES_EMPTIED",
              "DICOM_STUDIES_EMPTIED"}) {
            c->prepare(QStringLiteral("DELETE FROM ") + table);
            ASSERT_TRUE(c->exec());
        }
        // The -1 marks a device that is not yet stored; insert writes the new ID into m_deviceId,
        // and the path tests expect that ID to resolve to /data/s1.
        DicomStorageDevice device(-1, QStringLiteral("/data/s1"), true, 1000);
        ASSERT_TRUE(DicomStorageDevicesDAO::insert(device, m_deviceId));
    }

    // Accession number and description are built from the UID, so uid "3.1" gives accession
    // "ACC-3.1", which the search tests check.
    static DicomValuesHolder studyValues(const QString& uid, const QString& patientId = QStringLiteral("P1"),
                                         const QString& name = QStringLiteral("DOE^JOHN"),
                                         const QString& date = QStringLiteral("20240131"))
    {
        DicomValuesHolder values;
        values.setValue(StudyInstanceUID, uid);
        values.setValue(PatientID, patientId);
        values.setValue(PatientName, name);
        values.setValue(StudyDate, date);
        values.setValue(StudyTime, QStringLiteral("101500"));
        values.setValue(AccessionNumber, QStringLiteral("ACC-") + uid);
        values.setValue(StudyDescription, QStringLiteral("desc ") + uid);
        return values;
    }

    // A stored study; returns its database ID.
    int storeStudy(const DicomValuesHolder& values)
    {
        // The insert is checked with EXPECT rather than ASSERT, because a non-void helper cannot
        // use ASSERT; on failure the test goes on with whatever ID the study holds.
        std::unique_ptr<Study> study(Study::createFromDicomTags(values));
        EXPECT_TRUE(StudyDAO::insert(*study, nullptr));
        return study->getDatabaseId();
    }

    // A study left without a series, as only a removal leaves one (the
    // archive adds a study with its first series); returns its database ID.
    int storeStudyWithoutSeries(const DicomValuesHolder& values)
    {
        const int studyId = storeStudy(values);
        // The series UID is the study UID plus ".0", so "7.1" gets series "7.1.0"; that series is
        // removed again at once by the ID storeSeries returned.
        const QString seriesUid = values.getParameter(StudyInstanceUID).toString() + QStringLiteral(".0");
        EXPECT_TRUE(SeriesDAO::remove(storeSeries(studyId, seriesUid)));
        return studyId;
    }

    // A stored series of the study; returns its database ID.
    int storeSeries(int studyId, const QString& uid, const QString& modality = QStringLiteral("CT"),
                    const QString& number = QStringLiteral("1"))
    {
        DicomValuesHolder values;
        values.setValue(SeriesInstanceUID, uid);
        values.setValue(Modality, modality);
        values.setValue(SeriesNumber, number);
        // A bare Study holding only studyId is the parent handed to the new series.
        auto* study = new Study;
        study->setDatabaseId(studyId);
        std::unique_ptr<Series> series(Series::createFromDicomValues(values, study));
        EXPECT_TRUE(SeriesDAO::insert(*series, nullptr));
        return series->getDatabaseId();
    }

    void storeInstance(int seriesId, const QString& uid, const QString& number = QStringLiteral("1"),
                       int deviceId = -1, const QString& sopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2"))
    {
        DicomValuesHolder values;
        values.setValue(SOPInstanceUID, uid);
        values.setValue(SOPClassUID, sopClass);
        values.setValue(TransferSyntaxUID, QStringLiteral("1.2.840.10008.1.2.1"));
        // The number is stored as given; InstanceDaoTest shows "007" coming back as "7".
        values.setValue(InstanceNumber, number);
        values.setValue(Rows, 512);
        values.setValue(Columns, 256);
        values.setValue(BitsAllocated, 16);
        values.setValue(NumberOfFrames, 2);
        auto* series = new Series;
        series->setDatabaseId(seriesId);
        std::unique_ptr<DicomObject> object(DicomObject::createFromDicomValues(values, series));
        // A negative deviceId selects the fixture's device; the path is left empty and only the ID
        // is passed on.
        object->setStorageDevice(new DicomStorageDevice(deviceId < 0 ? m_deviceId : deviceId, QString()));
        EXPECT_TRUE(DicomObjectsDAO::insert(*object, nullptr));
    }

    // Returns -99 when the query fails or yields no row, a value no COUNT can produce, so a broken
    // query shows up as a mismatch rather than as zero.
    static int count(const QString& sql)
    {
        SqlConnection c;
        c->prepare(sql);
        if (!c->exec() || !c->next())
            return -99;
        return c->value(0).toInt();
    }

    // Frees each record and empties the vector so that it can go to the next finder without stale
    // pointers.
    template <typename T>
    static void deleteAll(QVector<T*>& records)
    {
        qDeleteAll(records);
        records.clear();
    }

    int m_deviceId = 0;
};
