#pragma once

#include <QDateTime>
#include <QString>

namespace hl7::v251 {

// A DICOM DT text (up to six fraction digits, optional offset); invalid when
// it cannot be read. Without an offset the value is local time.
QDateTime parseDicomDateTime(const QString& text);

} // namespace hl7::v251
