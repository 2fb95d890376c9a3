#include "dicom/net/OutgoingFailure.h"

#include <dcmtk/dcmnet/cond.h>

#include <algorithm>
#include <iterator>

namespace {

// Conditions of the toolkit's network module that mean the peer could not be
// reached or the connection went away; the peer may be back later.
constexpr unsigned short networkConditions[] = {
    DULC_NETWORKCLOSED,        DULC_PEERABORTEDASSOCIATION, DULC_PEERREQUESTEDRELEASE, DULC_READTIMEOUT,
    DULC_REQUESTASSOCIATIONFAILED, DULC_TCPINITERROR,       DULC_TCPIOERROR,           DIMSEC_NODATAAVAILABLE,
    DIMSEC_READPDVFAILED,      DIMSEC_RECEIVEFAILED,        DIMSEC_SENDFAILED,
};

// Failure statuses that say the request itself cannot be served: the SOP
// class or instance is unknown to the peer, or the data set does not fit.
// Sending the same request again gets the same answer.
constexpr unsigned short finalStatuses[] = {
    0x0105, // no such attribute
    0x0106, // invalid attribute value
    0x0107, // attribute list error
    0x0112, // no such SOP instance
    0x0116, // attribute value out of range
    0x0117, // invalid object instance
    0x0118, // no such SOP class
    0x0119, // class-instance conflict
    0x0120, // missing attribute
    0x0121, // missing attribute value
    0x0122, // SOP class not supported
    0x0123, // no such action
    0x0124, // not authorized
    0x0211, // unrecognized operation
};

} // namespace

OutgoingFailure::Kind OutgoingFailure::ofCondition(const OFCondition& condition)
{
    if (condition.good())
        return Kind::None;
    if (condition == DUL_ASSOCIATIONREJECTED)
        return Kind::Refused;
    if (condition.module() == OFM_dcmnet
        && std::find(std::begin(networkConditions), std::end(networkConditions), condition.code())
               != std::end(networkConditions))
        return Kind::Network;
    return Kind::Final;
}

OutgoingFailure::Kind OutgoingFailure::ofStatus(unsigned short status)
{
    // Success, and the warnings (0001, Bxxx) that store or report what was sent.
    if (status == 0x0000 || status == 0x0001 || (status & 0xF000) == 0xB000)
        return Kind::None;
    // Cannot understand, data set does not match the SOP class.
    if ((status & 0xF000) == 0xC000 || (status & 0xFF00) == 0xA900)
        return Kind::Final;
    if (std::find(std::begin(finalStatuses), std::end(finalStatuses), status) != std::end(finalStatuses))
        return Kind::Final;
    // Out of resources (A7xx), resource limitation (0213), processing
    // failure (0110), cancel (FE00), duplicate invocation (0210) and every
    // status the standard does not name: a peer may answer otherwise later.
    return Kind::Busy;
}

const char* OutgoingFailure::name(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return "no failure";
    case Kind::Network:
        return "network failure";
    case Kind::Refused:
        return "association rejected";
    case Kind::Busy:
        return "transient failure status";
    case Kind::Final:
        return "final refusal";
    }
    return "unknown";
}
