/*
 * Writes one synthetic study per call, row by row as the store pipeline would. storeStudy opens
 * its own connection and transaction, inserts the study, then each series and its 25 instances
 * through the DAO classes, and commits. UIDs, patient and dates come from the study number i and
 * the Shape alone. When the shape lists template files, linkFile hard-links each inserted instance
 * to the path its record names. refreshStatistics is separate and meant to run once, after the
 * fill.
 */
#include "bench/database/ArchiveFill.h"

#include "core/SqlConnection.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/Series.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"
#include "database/sql/SqlDialect.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Stores the message only when the caller passed a place for it, and always returns false, so a
// caller can write return failed(...).
bool failed(QString* error, const QString& what)
{
    if (error)
        *error = what;
    return false;
}

// The instance's file as the server would have stored it. A link that is
// there already (a fill run again after a failure) is kept.
// `n` numbers the instances of the archive: the first of a series makes the
// study's folder.
bool linkFile(const DicomObject& record, const ArchiveFill::Shape& shape, int n, QString* error)
{
    // No templates means no files are made, and the database rows alone count as success.
    if (shape.templateFiles.isEmpty())
        return true;
    const QString path = record.getFullPath();
    if (path.isEmpty())
        return failed(error, QStringLiteral("no path for ") + record.getSopInstanceUid());
    // n % kInstancesPerSeries is the instance's index within its series, so only the first
    // instance of each series creates the folder and the other 24 rely on it.
    if (n % ArchiveFill::kInstancesPerSeries == 0 && !QDir().mkpath(QFileInfo(path).absolutePath()))
        return failed(error, QStringLiteral("cannot make the folder of ") + path);
    // Spread over the templates: a file takes at most 65,000 links on ext4.
    const QString& source = shape.templateFiles.at(n % shape.templateFiles.size());
    // Any errno but EEXIST fails the study, with the system's message appended.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) != 0 && errno != EEXIST)
        return failed(error, QStringLiteral("cannot link ") + path + QStringLiteral(": ")
                                 + QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

} // namespace

QString ArchiveFill::studyUid(int i)
{
    // Series append .1, .2, … and instances a further .1 … .25, so distinct i give distinct UIDs
    // at every level.
    return QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(i);
}

QString ArchiveFill::studyDate(int i)
{
    // The date wraps every 1800 studies: study 1801 gets the same date as study 1.
    return QDate(2020, 1, 1).addDays(i % 1800).toString(QStringLiteral("yyyyMMdd"));
}

bool ArchiveFill::storeStudy(int i, const Shape& shape, QString* error)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    // With a connection per call, concurrent callers each work in their own transaction.
    if (!connection->isOpen() || !connection->startTransaction())
        return failed(error, QStringLiteral("no database connection"));
    // A doeEvery of 0 turns DOE patients off and avoids a modulo by zero; with 20, studies 0, 20,
    // 40 … are DOE^JANE.
    const bool doe = shape.doeEvery > 0 && i % shape.doeEvery == 0;
    DicomValuesHolder values;
    values.setValue(StudyInstanceUID, studyUid(i));
    // Three consecutive studies share a patient ID: 6, 7 and 8 all get PID0000002.
    values.setValue(PatientID, QStringLiteral("PID%1").arg(i / 3, 7, 10, QLatin1Char('0')));
    values.setValue(PatientName, doe ? QStringLiteral("DOE^JANE%1").arg(i % 97)
                                     : QStringLiteral("SURNAME%1^GIVEN%2").arg(i % kSurnames).arg(i % 97));
    values.setValue(PatientSex, i % 2 ? QStringLiteral("F") : QStringLiteral("M"));
    values.setValue(PatientBirthDate, QStringLiteral("19700101"));
    values.setValue(StudyDate, studyDate(i));
    values.setValue(StudyTime, QStringLiteral("101500"));
    values.setValue(StudyDescription, QStringLiteral("CHEST"));
    // Study 42 gets ACC00000042.
    values.setValue(AccessionNumber, QStringLiteral("ACC%1").arg(i, 8, 10, QLatin1Char('0')));
    std::unique_ptr<Study> study(Study::createFromDicomTags(values));
    if (!StudyDAO::insert(*study, connection))
        return failed(error, QStringLiteral("study insert: ") + connection->lastNotedError().text());
    for (int s = 0; s < shape.seriesPerStudy; ++s) {
        DicomValuesHolder seriesValues;
        seriesValues.setValue(SeriesInstanceUID, studyUid(i) + QStringLiteral(".%1").arg(s + 1));
        seriesValues.setValue(Modality, s % 2 ? QStringLiteral("MR") : QStringLiteral("CT"));
        seriesValues.setValue(SeriesNumber, QString::number(s + 1));
        auto* studyCopy = new Study(*study);
        std::unique_ptr<Series> series(Series::createFromDicomValues(seriesValues, studyCopy));
        if (!SeriesDAO::insert(*series, connection))
            return failed(error, QStringLiteral("series insert: ") + connection->lastNotedError().text());
        for (int n = 0; n < kInstancesPerSeries; ++n) {
            DicomValuesHolder instanceValues;
            instanceValues.setValue(SOPInstanceUID,
                                    series->getSeriesInstanceUid() + QStringLiteral(".%1").arg(n + 1));
            instanceValues.setValue(SOPClassUID, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
            instanceValues.setValue(TransferSyntaxUID, QStringLiteral("1.2.840.10008.1.2.1"));
            instanceValues.setValue(InstanceNumber, QString::number(n + 1));
            instanceValues.setValue(Rows, 512);
            instanceValues.setValue(Columns, 512);
            instanceValues.setValue(BitsAllocated, 16);
            instanceValues.setValue(NumberOfFrames, 1);
            // series.release() hands the series pointer to the new record; takeSeries below takes
            // it back before either failure return, so the unique_ptr holds it again for the next
            // instance and for cleanup.
            std::unique_ptr<DicomObject> record(DicomObject::createFromDicomValues(instanceValues, series.release()));
            record->setStorageDevice(new DicomStorageDevice(shape.deviceId, shape.storagePath));
            const bool inserted = DicomObjectsDAO::insert(*record, connection);
            // A running number over the whole archive: study 3, series 1, instance 4 with two
            // series per study gives (3 * 2 + 1) * 25 + 4 = 179.
            const int numberInArchive = (i * shape.seriesPerStudy + s) * kInstancesPerSeries + n;
            // Linking happens only for an inserted record; both outcomes are checked after the
            // series has been taken back.
            const bool linked = inserted && linkFile(*record, shape, numberInArchive, error);
            series.reset(record->takeSeries());
            if (!inserted)
                return failed(error, QStringLiteral("instance insert: ") + connection->lastNotedError().text());
            if (!linked)
                return false;
        }
    }
    // Any earlier return skips this commit, so a failed study's rows are never committed here.
    if (!connection->commitTransaction())
        return failed(error, QStringLiteral("commit: ") + connection->lastNotedError().text());
    return true;
}

// Right after a bulk fill MariaDB may still plan with the statistics of the
// empty tables (and walk all instances of a storage device).
bool ArchiveFill::refreshStatistics(QString* error)
{
    SqlConnection connection;
    const QString tables = QStringLiteral("DICOM_STUDIES, DICOM_SERIES, SERIES_STATUSES, DICOM_OBJECTS");
    // MySQL and MariaDB take ANALYZE TABLE; the other dialect takes plain ANALYZE with the same
    // table list.
    const QString sql = (SqlDialect::isMysql() ? QStringLiteral("ANALYZE TABLE ") : QStringLiteral("ANALYZE ")) + tables;
    // Not prepared: PostgreSQL does not prepare ANALYZE.
    if (!connection->exec(sql))
        return failed(error, connection->lastError().text());
    // The result rows are read and discarded; MySQL's ANALYZE TABLE answers with a status row per
    // table.
    while (connection->next()) {
    }
    return true;
}
