#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

// How this server takes the failure of an exchange it started with a peer
// (upload, storage commitment request or report, forwarded retrieve): a
// transient failure is tried again with backoff, a final one is not. Every
// outgoing DICOM caller asks here instead of deciding for itself, so that a
// new toolkit condition or status is classified for all of them at once.
class OutgoingFailure
{
public:
    enum class Kind {
        // No failure: the exchange worked (a warning status included).
        None,
        // The connection could not be made, timed out, was reset, aborted or
        // closed: the peer may be back later.
        Network,
        // The peer rejected the association: a busy or restarting peer, or
        // one that does not know us yet; tried again up to a limit.
        Refused,
        // The peer answered with a status that the standard marks as passing
        // (out of resources, busy, processing failure, cancelled).
        Busy,
        // A refusal that cannot change by trying again: the peer does not
        // support the SOP class, or this instance's data does not fit it.
        Final,
    };

    // A toolkit condition from an association request or a DIMSE exchange.
    // A condition that is not a network failure (a local error) is final.
    static Kind ofCondition(const OFCondition& condition);
    // The status of a peer's answer to a request.
    static Kind ofStatus(unsigned short dimseStatus);

    static bool isTransient(Kind kind) { return kind == Kind::Network || kind == Kind::Refused || kind == Kind::Busy; }
    // Whether the association the exchange ran on is gone.
    static bool lostAssociation(const OFCondition& condition) { return ofCondition(condition) == Kind::Network; }
    static const char* name(Kind kind);
};
