#include "hl7/model/OrderMessage.h"

namespace hl7 {

OrderMessage::OrderMessage(MsgType type, ProtocolVersion version)
    : Message(type, version)
{
}

} // namespace hl7
