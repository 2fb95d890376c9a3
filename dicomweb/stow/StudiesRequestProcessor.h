#pragma once

#include "http-server/ResponseData.h"

#include <QMap>
#include <QString>

namespace Http {
struct Request;
}

namespace Stow {

// STOW-RS: stores the instances of one request and answers the store
// response data set as one DICOM JSON (or DICOM XML) body.
class StudiesRequestProcessor
{
public:
    // POST /studies
    static Http::ResponseData insertStudy(const Http::Request& request, const QMap<QString, QString>& params);
    // POST /studies/{study}: every instance must belong to that study.
    static Http::ResponseData insertInstancesInStudy(const Http::Request& request,
                                                     const QMap<QString, QString>& params);
    // Whether the request's Accept list takes an answer of this service
    // (DICOM JSON or XML; no list takes JSON). A request that takes none is
    // answered 406 before its body is read or stored.
    static bool acceptsAnswer(const Http::Request& request);
};

} // namespace Stow
