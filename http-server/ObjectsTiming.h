#pragma once

#include "http-server/Timing.h"

#include <QMap>
#include <QString>

namespace Http {

struct ResponseData;

// Named timings of one answer, for its Server-Timing header.
class ObjectsTiming
{
public:
    // Both create the name's timing when it is missing.
    void start(const QString& name);
    void stop(const QString& name);
    // 0 for a name never started.
    qint64 elapsed(const QString& name) const;
    QMap<QString, Timing> getObjects() const { return m_objects; }
    // Adds "Server-Timing" with one entry per name, in name order, of the
    // form "name;dur=milliseconds"; nothing when no timing was taken.
    void addHeader(ResponseData& response) const;

private:
    QMap<QString, Timing> m_objects;
};

} // namespace Http
