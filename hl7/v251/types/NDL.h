#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"
#include "hl7/model/types/HD.h"
#include "hl7/v251/types/CNN.h"

#include <QDateTime>

namespace hl7::v251::types {

// Name with date and location: the technician of an order.
class NDL
{
public:
    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    Field encode(const QTextCodec* codec) const;
    bool isEmpty() const;
    // The person in DICOM form: family, given, middle, prefix, suffix.
    QString toDicomName() const;

    CNN name;
    QDateTime startDateTime;
    QDateTime endDateTime;
    QString pointOfCare;
    QString room;
    QString bed;
    hl7::types::HD facility;
    QString locationStatus;
    QString patientLocationType;
    QString building;
    QString floor;
};

} // namespace hl7::v251::types
