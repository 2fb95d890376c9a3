/*
 * Declares the 2.3.1 technician composite: eleven parts in component order, of which only the name
 * is readable outside; parse, encode and isEmpty all rely on that order.
 */
#pragma once

#include "hl7/model/types/HD.h"
#include "hl7/v231/types/CN.h"

#include <QDateTime>

namespace hl7::v231::types {

// The technician of a 2.3.1 order: the person, when and where.
class CM
{
public:
    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    Field encode(const QTextCodec* codec) const;
    bool isEmpty() const;
    CN name() const { return m_name; }

private:
    CN m_name;
    QDateTime m_start;
    QDateTime m_end;
    QString m_pointOfCare;
    QString m_room;
    QString m_bed;
    hl7::types::HD m_facility;
    QString m_locationStatus;
    QString m_patientLocationType;
    QString m_building;
    QString m_floor;
};

} // namespace hl7::v231::types
