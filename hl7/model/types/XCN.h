#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"

#include <map>

namespace hl7::types {

// Person with ID number and name (doctors, providers). The family name
// belongs to the version subclass.
class XCN
{
public:
    virtual bool parseFamily(const Component& component, const QTextCodec* codec) = 0;
    virtual ~XCN();
    virtual Field encode(const QTextCodec* codec) const = 0;
    virtual QString toDicomPN() const = 0;

    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);

    int idNumber = 0;
    QString givenName;
    QString secondNames;
    QString suffix;
    QString prefix;
    QString degree;
    std::map<int, Component> otherComponents;

protected:
    // Components 3 to 6 under the rule of trailing empties after `family`,
    // then the raw components from 8 on (component 7 is never written).
    Field encodeWithFamily(const QTextCodec* codec, Component family, bool familyPresent) const;
    QString dicomName(const QString& familyPart) const;
    // Whether the name type code (component 10) allows the name in DICOM:
    // absent or "L", the legal name. Component 7 is the degree (MD, PhD) and
    // says nothing about which name this is.
    bool isLegalName() const;
    bool baseIsEmpty() const;
};

} // namespace hl7::types
