#pragma once

#include "hl7/model/types/CE.h"

namespace hl7::types {

// Coded with exceptions: a coded element and three more texts.
class CWE
{
public:
    void clear();
    bool parse(const Component& component, const QTextCodec* codec);
    Component encode(const QTextCodec* codec) const;
    bool isEmpty() const;

    QString identifier;
    QString text;
    QString codingSystem;
    QString alternateIdentifier;
    QString alternateText;
    QString alternateCodingSystem;
    QString codingSystemVersionId;
    QString alternateCodingSystemVersionId;
    QString originalText;
};

} // namespace hl7::types
