#pragma once

#include "amqp/Listener.h"

#include <QDomNodeList>

// Worklist commands consumed from the "Quarvine.MWL" queue: "mwl" creates a
// requested procedure with its steps; "mwl-missed" and "mwl-canceled" set the
// status of every step of an accession number. A failed command is logged at
// WARN and its result says why.
namespace MwlMessageHandler {

Amqp::MessageHandlerResult processMwlMessage(long long deliveryTag, const QByteArray& body, const std::string& hash);
// A command whose entry is already stored (the broker delivers a command again
// when its acknowledgement was lost) succeeds without storing a second one.
bool processCreateMwlCommand(const QDomNodeList& mwlElements, long long deliveryTag, QString* failureReason = nullptr);

} // namespace MwlMessageHandler
