#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// Splits a DICOM date-time (DT) value into the date and time keys that the
// data access matches on.
class DicomDateTime
{
public:
    // "YYYYMMDD[HH[MM[SS[.F]]]][&ZZXX]" gives its date and, when present, its
    // time (missing minutes and seconds read as 0; fractions and offset are
    // dropped). A text of exactly six digits is a time alone. A range or any
    // other text gives null values, which match nothing narrower than before.
    static void split(const QString& text, QDate& date, QTime& time);
};
