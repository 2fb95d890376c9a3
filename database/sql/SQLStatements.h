#pragma once

#include "database/archive/DicomValuesHolder.h"

#include <QList>
#include <QString>
#include <QStringList>

// Pieces of SQL text shared by several data-access classes. They return text
// only; values always travel as bound parameters, and every fragment chosen by
// a request (sort columns) comes from a fixed list.
namespace SQLStatements {

enum OrderType { StudyOrder = 0, MwlOrder = 1, UwlOrder = 2 };

// ID value of an INSERT: "NULL" under MySQL (auto-increment), otherwise
// nextval('<table>_SEQUENCE').
QString getNextValueByTableNameStatement(const QString& driverName, const QString& tableName);
// The same with the sequence named directly.
QString getNextValueBySequenceNameStatement(const QString& driverName, const QString& sequenceName);

// "ORDER BY <column> ASC|DESC" for an administration sort name, or empty when
// the name is empty or not one of the allowed names of that list.
QString getOrderingStatement(const QString& sortName, bool ascending, OrderType type);
// The study column that a sort name of the study list names (empty for an
// unknown name); "MODALITIES" names the aggregate of the study's series.
QString getStudySortColumn(const QString& sortName);

// The AE titles of one type (":type" bound by the caller), ordered by ID.
QString getAeTitlesStatement();

// " WHERE <alias>.<UID column> IN (?,?,...)" for Study, Series or Image level
// over the aliases d_stud, d_ser, d_obj; empty for any other level.
QString getFindImagesByUidsCondition(QueryRetrieveLevels level, int count);

// Study-group conditions as a WHERE clause, columns prefixed with `alias`.
QString getFindStudyCondition(const DicomValuesHolder& holder, QList<QString>& values, const QString& alias);
// Join and conditions for "SELECT COUNT(DISTINCT d_stud.ID) FROM DICOM_STUDIES d_stud %1".
QString getCountOfStudiesCondition(const DicomValuesHolder& holder, QStringList& values);
// Unified-step conditions as WHERE, then the study-group conditions with AND.
QString getFindUPSCondition(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy);
// Worklist conditions (WHERE or AND), then the study-group conditions with AND.
QString getFindSPSCondition(const DicomValuesHolder& holder, QList<QString>& values, bool asWhere);
// Study, series and instance conditions with one leading WHERE.
QString getFindWadoCondition(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy,
                             const QString& studyAlias, const QString& seriesAlias, const QString& instanceAlias);

// A page of series IDs (d_ser) or of instance IDs (d_obj) matching the keys,
// in the order of the table's primary key, ending in "LIMIT ? OFFSET ?".
// Only the tables that a level's keys name are joined, and a series page
// holds series with a (matching) instance: the database walks the primary key (or a
// key's index that keeps it in order), stops at the page's end, and a deep
// offset costs no more than walking that index. The caller joins its full
// rows to "page.ID" and binds `values`, then the limit and the offset.
QString getSeriesPage(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy);
QString getInstancePage(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy);

} // namespace SQLStatements
