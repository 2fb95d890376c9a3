/*
 * The shared placer-number choice is ORC-2 when its entity identifier is filled, else OBR-2, or an
 * empty EI without either segment.
 */
#include "hl7/model/OrderMessage.h"

#include "hl7/model/OBR.h"
#include "hl7/model/ORC.h"

namespace hl7 {

OrderMessage::OrderMessage(MsgType type, ProtocolVersion version)
    : Message(type, version)
{
}

types::EI OrderMessage::placerOrderNumberOf(const ORC* orc, const OBR* obr)
{
    if (orc && !orc->placerOrderNumber().entityIdentifier.isEmpty())
        return orc->placerOrderNumber();
    return obr ? obr->placerOrderNumber() : types::EI();
}

} // namespace hl7
