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
};

} // namespace hl7::types
