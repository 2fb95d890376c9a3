/*
 * Only forwards message type and version to the Message base.
 */
#include "hl7/model/OrderResponseMessage.h"

namespace hl7 {

OrderResponseMessage::OrderResponseMessage(MsgType type, ProtocolVersion version)
    : Message(type, version)
{
}

} // namespace hl7
