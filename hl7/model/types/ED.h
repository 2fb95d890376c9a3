#pragma once

#include "hl7/model/types/HD.h"

namespace hl7::types {

// Encapsulated data; the texts of the type of data belong to the version.
class ED
{
public:
    enum TypeOfData : int { Application = 0, Audio = 1, Image = 2, Multipart = 3, Text = 4 };

    virtual ~ED();
    virtual bool parseType(const QString& text) = 0;
    virtual QString encodeType() const = 0;

    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    Field encode(const QTextCodec* codec) const;

    HD sourceApplication;
    TypeOfData typeOfData = Application;
    QString dataSubtype;
    QString encoding;
    QString data;

protected:
    using TypeNames = const char* const[5];
    // The version's names of the type of data, in the order of TypeOfData.
    bool parseTypeByName(const QString& text, TypeNames& names);
    QString typeName(TypeNames& names) const;
};

} // namespace hl7::types
