/*
 * Declares a reference pointer's four parts, with the application ID as a hierarchic designator in
 * component 2.
 */
#pragma once

#include "hl7/model/types/HD.h"

namespace hl7::types {

// Reference pointer.
class RP
{
public:
    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    Field encode(const QTextCodec* codec) const;

    QString pointer;
    HD applicationId;
    QString typeOfData;
    QString subtype;
};

} // namespace hl7::types
