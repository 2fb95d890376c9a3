#pragma once

#include "core/SqlConnection.h"

#include <QElapsedTimer>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// Pieces shared by the modality and the unified worklist data access: reading
// the requested-procedure columns of a row, and the ordering of the grouped
// summary searches.
namespace WorklistRows {

// Fills the requested-procedure fields that both worklists store, from the
// aliases of the procedure select lists. The accession number and the
// admission ID go through their setters, so the length rules apply to rows
// read back as well.
template <typename Entry>
void readProcedure(const QSqlRecord& row, Entry& entry)
{
    entry.id = row.value(QStringLiteral("rp_id")).toInt();
    entry.patientNumber = row.value(QStringLiteral("patient_id")).toInt();
    entry.patientId = row.value(QStringLiteral("pid")).toString();
    entry.patientName = row.value(QStringLiteral("patient_name")).toString();
    entry.patientSex = row.value(QStringLiteral("patient_sex")).toString();
    entry.patientBirthDate = row.value(QStringLiteral("patient_dob")).toString();
    entry.patientWeight = row.value(QStringLiteral("patient_weight")).toString();
    entry.pregnancyStatus = qint16(row.value(QStringLiteral("pregnancy_status")).toInt());
    entry.studyInstanceUid = row.value(QStringLiteral("study_uid")).toString();
    entry.setAccessionNumber(row.value(QStringLiteral("accession_number")).toString());
    entry.setAdmissionId(row.value(QStringLiteral("admission_id")).toString());
    entry.procedureDescription = row.value(QStringLiteral("proc_description")).toString();
    entry.procedureCodeValue = row.value(QStringLiteral("rpcs_code_value")).toString();
    entry.procedureCodingSchemeVersion = row.value(QStringLiteral("rpcs_coding_scheme_version")).toString();
    entry.procedureCodingSchemeDesignator = row.value(QStringLiteral("rpcs_coding_scheme_designator")).toString();
    entry.procedureCodeMeaning = row.value(QStringLiteral("rpcs_code_meaning")).toString();
}

// The summary searches group their join by the requested procedure. A step
// column has one value per step: PostgreSQL refuses to order the groups by it
// and MySQL would take any one of them, so both order by the smallest value
// of the group.
QString groupedOrdering(const QString& ordering);

// Runs a statement on the caller's connection, or on one of its own that stays
// held in `connection` while the caller reads the rows.
bool execute(const QString& sql, const QString& what, const SqlBindings& bindings, QSqlQuery& query,
             QSharedPointer<SqlConnection>& connection);
bool execute(const QString& sql, const QString& what, const std::vector<QVariant>& bindings, QSqlQuery& query,
             QSharedPointer<SqlConnection>& connection);

} // namespace WorklistRows
