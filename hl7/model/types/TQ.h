#pragma once

#include "hl7/model/SegmentRaw.h"

#include <QDateTime>

#include <map>

class QTextCodec;

namespace hl7::types {

// Timing and quantity: the start and end are read, every other component is
// kept raw and written back byte for byte.
class TQ
{
public:
    bool parse(const Field& field, const QTextCodec* codec);
    Field encode(const QTextCodec* codec) const;
    QDateTime startTime() const { return start; }

    QDateTime start;
    QDateTime end;
    std::map<int, Component> otherComponents;
};

} // namespace hl7::types
