#pragma once

#include <QString>
#include <QThreadStorage>

#include <cstdint>

namespace hl7 {

// Order status as carried in ORC-5 and kept in HL7_ORDER.STATUS.
enum class OrderStatus : std::uint8_t {
    SC = 1,  // scheduled
    IP = 2,  // in progress
    A = 3,   // some results available
    CM = 4,  // completed
    CA = 5,  // cancelled
    DC = 6,  // discontinued
    None = 255, // no status given
};

// Where an order status event came from; the system writes 1 only.
using EventSource = int;

// Log source of the HL7 service.
const QString serviceLogSource = QStringLiteral("HL7v2");

} // namespace hl7

// The log id that HL7 log lines of the calling thread carry. A thread that
// has none reads 0 from localData(); hasLocalData() tells whether it has one.
extern QThreadStorage<int> g_sid;

// The current UTC time as stored in the HL7 tables: whole seconds, ending in Z
// (2024-05-17T08:30:00Z).
QString currentDateTimeISO();
