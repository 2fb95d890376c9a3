#include "dicom/io/DcmQIODeviceOutputStream.h"

// The base only keeps the consumer's address; the member is built right after.
DcmQIODeviceOutputStream::DcmQIODeviceOutputStream(const QSharedPointer<QIODevice>& device)
    : DcmOutputStream(&m_consumer)
    , m_consumer(device)
    , m_device(device)
{
}

DcmQIODeviceOutputStream::~DcmQIODeviceOutputStream()
{
    // The base flushes through the consumer; it must still exist then.
    flush();
}
