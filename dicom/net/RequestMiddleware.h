#pragma once

#include "dicom/net/MiddlewareResult.h"

#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

#include <functional>

namespace Dicom {

// A DIMSE command handler: reads any data set that follows its command, sends
// its own responses, and returns a good condition to keep the association or
// a failed one to end it.
using CommandHandler =
    std::function<OFCondition(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionId)>;

// One step of a server's per-command chain. A middleware is owned by its
// server and called from every association task of that server at once, so
// it must keep no per-command state.
class RequestMiddleware
{
public:
    explicit RequestMiddleware(QString serverName);
    virtual ~RequestMiddleware() = default;
    RequestMiddleware(const RequestMiddleware&) = delete;
    RequestMiddleware& operator=(const RequestMiddleware&) = delete;

    virtual MiddlewareResult processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                            unsigned char presentationContextId, int connectionId) = 0;

    const QString& serverName() const { return m_serverName; }

protected:
    QString m_serverName;
};

// The display name of a command code for log lines.
const char* getCommandName(T_DIMSE_Command command);

// The peer's calling AE title and its numeric address, as the toolkit reports them.
struct CallingPeer
{
    QString aeTitle;
    QString host;
};
CallingPeer callingPeer(T_ASC_Association* association);

} // namespace Dicom
