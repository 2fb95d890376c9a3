#pragma once

#include "http-server/ResponseData.h"

#include <QMap>
#include <QString>

namespace Http {
struct Request;
}

namespace Qido {

// QIDO-RS study search.
class StudiesRequestProcessor
{
public:
    // GET /studies
    static Http::ResponseData getAllStudies(const Http::Request& request, const QMap<QString, QString>& params);
};

} // namespace Qido
