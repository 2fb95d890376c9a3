#include "http-server/ObjectsTiming.h"

#include "http-server/ResponseData.h"

namespace Http {

void ObjectsTiming::start(const QString& name) { m_objects[name].start(); }

void ObjectsTiming::stop(const QString& name) { m_objects[name].stop(); }

qint64 ObjectsTiming::elapsed(const QString& name) const
{
    const auto found = m_objects.constFind(name);
    return found == m_objects.constEnd() ? 0 : found->elapsed();
}

void ObjectsTiming::addHeader(ResponseData& response) const
{
    // The header set keeps the entries of one name newest first: adding
    // them from the last name back leaves them in name order.
    for (auto it = m_objects.constEnd(); it != m_objects.constBegin();) {
        --it;
        response.headers.addHeader(QStringLiteral("Server-Timing"),
                                   QStringList{it.key() + QStringLiteral(";dur=") + QString::number(it->elapsed())});
    }
}

} // namespace Http
