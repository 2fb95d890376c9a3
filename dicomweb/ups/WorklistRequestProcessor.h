#pragma once

#include "http-server/ResponseData.h"

#include <QMap>
#include <QString>

namespace Http {
struct Request;
}

namespace Wado {

// UPS-RS: the unified worklist over DICOMweb, through the same facade as
// the DIMSE unified procedure step service. Error answers have no body.
class WorklistRequestProcessor
{
public:
    // GET /workitems/{workitem}
    static Http::ResponseData getWorklists(const Http::Request& request, const QMap<QString, QString>& params);
    // POST /workitems/{workitem}: update, Transaction UID in the query.
    static Http::ResponseData interactionWithWorklist(const Http::Request& request,
                                                      const QMap<QString, QString>& params);
    // GET /workitems
    static Http::ResponseData findWorklists(const Http::Request& request, const QMap<QString, QString>& params);
    // POST /workitems
    static Http::ResponseData createWorklist(const Http::Request& request, const QMap<QString, QString>& params);
    // PUT /workitems/{workitem}/state
    static Http::ResponseData changeWorkitemState(const Http::Request& request,
                                                  const QMap<QString, QString>& params);
    // POST /workitems/{workitem}/cancelrequest: cancels a SCHEDULED
    // workitem; one in progress stays so, and its performer is told.
    static Http::ResponseData requestCancelWorkitem(const Http::Request& request,
                                                    const QMap<QString, QString>& params);
};

} // namespace Wado
