#pragma once

#include "hl7/model/Segment.h"
#include "hl7/model/types/CE.h"
#include "hl7/model/types/ED.h"
#include "hl7/model/types/RP.h"
#include "hl7/model/types/TQ.h"

#include <QDateTime>

#include <map>
#include <memory>
#include <variant>

namespace hl7 {

using ObservationValue = std::variant<QString, types::TQ, QByteArray, QDateTime, QDate, std::shared_ptr<types::ED>,
                                      double, types::RP, Field>;

// Observation: each repetition of OBX-5 becomes one value of the type OBX-2
// names. The order messages read body weight and height from it.
class OBX : public Segment
{
public:
    OBX();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;
    virtual std::size_t maxFields() const = 0;
    virtual std::shared_ptr<types::ED> createED() const = 0;

    bool parseValue(const std::vector<Field>& repetitions, ErrorInfo& error, const QTextCodec* codec);

    const types::CE& measurementId() const { return m_observationId; }
    const types::CE& units() const { return m_observationUnits; }
    double toDouble() const;
    QString valueType() const { return m_valueType; }
    const std::vector<ObservationValue>& values() const { return m_values; }

private:
    int m_setId = 0;
    QString m_valueType;
    types::CE m_observationId;
    std::vector<ObservationValue> m_values;
    types::CE m_observationUnits;
    std::map<int, std::vector<Field>> m_otherFields;
};

bool obxIsWeight(const std::shared_ptr<OBX>& segment);
bool obxIsHeight(const std::shared_ptr<OBX>& segment);

} // namespace hl7
