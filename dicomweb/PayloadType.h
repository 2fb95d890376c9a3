#pragma once

#include <QMap>
#include <QString>

namespace Wado {

// One media range of an Accept or Content-Type list. For a
// "multipart/related" range, type and subtype are those of its "type"
// parameter and `multipart` is set.
struct PayloadType
{
    PayloadType() = default;
    PayloadType(const QString& type, const QString& subtype, bool multipart, float q)
        : type(type)
        , subtype(subtype)
        , q(q)
        , multipart(multipart)
    {
    }

    // "type/subtype".
    QString text() const { return QStringLiteral("%1/%2").arg(type, subtype); }

    // Ranks by q alone.
    bool operator>(const PayloadType& other) const { return q > other.q; }

    QString type;
    QString subtype;
    QMap<QString, QString> parameters;
    float q = 0;
    bool multipart = false;
};

} // namespace Wado
