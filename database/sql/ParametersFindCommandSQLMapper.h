#pragma once

#include "database/archive/DicomValuesHolder.h"

#include <QList>
#include <QString>

// Turns the keys of one key group into SQL conditions with positional "?"
// placeholders, in ascending key order, and appends the text bound to each
// placeholder to the caller's list in the same order.
//
// Every value reaches the database as a bound parameter. Text keys match their
// value literally except for the DICOM wildcards "*" (any run of characters)
// and "?" (any one character): "%", "_" and the escape character in a value
// are escaped, never SQL wildcards. Patient IDs match case-sensitively, other
// texts without regard to case. Dates and times compare as their DICOM text;
// a stored value that is not a valid date or time matches no such condition.
class ParametersFindCommandSQLMapper
{
public:
    ParametersFindCommandSQLMapper(const DicomValuesHolder& holder, KeysEntityType group);

    // Column (or column expression) of a key; empty for keys 9, 41, 42 and
    // any value outside the vocabulary.
    static QString keyToColumnName(KeysDicom key);

    // " WHERE " (asWhere) or " AND ", then the conditions joined by " AND ";
    // empty when the group has no key in the holder. `prefix` is a table alias
    // put before the keys that begin with their bare column. `fuzzy` compares
    // PatientName by SOUNDEX.
    QString keysToSQLConditions(QList<QString>& values, bool asWhere, const QString& prefix, bool fuzzy) const;

private:
    DicomValuesHolder m_holder;
    KeysEntityType m_group;
};
