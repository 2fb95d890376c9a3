#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

class QIODevice;

// Conditions that the streams over Qt devices report to the toolkit.
namespace DcmQIODeviceErrors {
// "(QIODevice write() error: <device error>)"
OFCondition writeError(const QIODevice& device);
// "(QIODevice seek() error)"
OFCondition seekError();
} // namespace DcmQIODeviceErrors
