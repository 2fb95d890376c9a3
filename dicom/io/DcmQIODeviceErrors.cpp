/*
 * Builds the toolkit conditions that the Qt stream classes report. Both use the data module and
 * the stream error code, with a text naming the failing operation; the write error adds the
 * device's own error string.
 */
#include "dicom/io/DcmQIODeviceErrors.h"

#include <dcmtk/dcmdata/dcerror.h>

#include <QIODevice>

namespace {
// The toolkit's data module and its code for stream errors.
const unsigned short kStreamErrorCode = 18;
} // namespace

OFCondition DcmQIODeviceErrors::writeError(const QIODevice& device)
{
    const QByteArray text = "(QIODevice write() error: " + device.errorString().toLocal8Bit() + ")";
    return OFCondition(OFM_dcmdata, kStreamErrorCode, OF_error, text.constData());
}

OFCondition DcmQIODeviceErrors::seekError()
{
    return OFCondition(OFM_dcmdata, kStreamErrorCode, OF_error, "(QIODevice seek() error)");
}
