#pragma once

#include "hl7/model/SegmentRaw.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Coded element: read from a field (components) or from one component
// (subcomponents); never fails.
class CE
{
public:
    template <typename T>
    bool parse(const T& element, const QTextCodec* codec);
    template <typename T>
    T encode(const QTextCodec* codec) const;

    bool isEmpty() const;

    QString identifier;
    QString text;
    QString codingSystem;
    QString alternateIdentifier;
    QString alternateText;
    QString alternateCodingSystem;
};

} // namespace hl7::types
