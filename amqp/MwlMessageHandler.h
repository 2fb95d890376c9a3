#pragma once

#include "amqp/Listener.h"

#include <QDomNodeList>

// Worklist commands consumed from the "Quarvine.MWL" queue: "mwl" creates a
// requested procedure with its steps; "mwl-missed" and "mwl-canceled" set the
// status of every step of an accession number.
namespace MwlMessageHandler {

Amqp::MessageHandlerResult processMwlMessage(long long deliveryTag, const QByteArray& body, const std::string& hash);
bool processCreateMwlCommand(const QDomNodeList& mwlElements, long long deliveryTag);

} // namespace MwlMessageHandler
