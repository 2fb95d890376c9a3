#pragma once

#include "hl7/model/SegmentRaw.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Person name; the family name belongs to the version subclass.
class XPN
{
public:
    virtual ~XPN();
    virtual bool parse(const Field& field, const QTextCodec* codec) = 0;
    virtual Field encode(const QTextCodec* codec) const = 0;
    virtual bool isEmpty() const;

    QString givenName;
    QString secondNames;
    QString suffix;
    QString prefix;
    QString degree;
    QString nameTypeCode;
    QString nameRepresentationCode;

protected:
    // Components 2 to 8 from a field's components.
    void readGivenParts(const Field& field, const QTextCodec* codec);
    std::vector<QString> givenParts() const
    {
        return {givenName, secondNames, suffix, prefix, degree, nameTypeCode, nameRepresentationCode};
    }
};

} // namespace hl7::types
