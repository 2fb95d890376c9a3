#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QDateTime>
#include <QString>
#include <QVector>

class UnifiedProcedureStep;
class UnifiedProceduresWorklist;

// Reading unified procedure step requests into the step record.
namespace UpsDataSet {

// "1.2.840.10008.5.1.4.34.6.1": the only UPS SOP class these handlers serve.
extern const char* const pushSopClass;

// Splits a DICOM DT value into "yyyyMMdd" and "HHmmss"; an empty or
// unreadable value leaves both empty. A time given to the hour or minute
// only counts from the start of that hour or minute.
void splitDateTime(const QString& dateTime, QString& date, QString& time);

// Human Performer's Name and Organization of the Scheduled Human Performers
// Sequence (the last item wins); bad when the sequence is absent.
OFCondition readPerformer(DcmDataset& dataSet, const QString& converter, QString& name, QString& organization);

// The request's moment as the step's update date and time.
void stampUpdate(UnifiedProcedureStep& step, const QDateTime& now);

// Procedure Step State travels as the standard writes it ("IN PROGRESS");
// the database keeps "IN_PROGRESS". From the wire, a text that names no
// state gives an empty string; toward the wire, an unknown stored text goes
// out as it is.
QString stateFromWire(const QString& state);
QString stateToWire(const QString& stored);
// Every step of the entries, its state as the wire gives it.
void statesToWire(QVector<UnifiedProceduresWorklist>& entries);

} // namespace UpsDataSet
