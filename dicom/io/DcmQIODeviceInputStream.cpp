#include "dicom/io/DcmQIODeviceInputStream.h"

#include "dicom/io/DcmQIODeviceInputStreamFactory.h"

// The base only keeps the producer's address; the member is built right after.
DcmQIODeviceInputStream::DcmQIODeviceInputStream(const QSharedPointer<QIODevice>& device)
    : DcmInputStream(&m_producer)
    , m_producer(device)
    , m_device(device)
{
}

DcmQIODeviceInputStream::~DcmQIODeviceInputStream() = default;

DcmInputStreamFactory* DcmQIODeviceInputStream::newFactory() const
{
    // Behind a decompression filter (deflated syntax) device positions do not
    // match value positions: the toolkit must then load every value at once.
    if (currentProducer() != &m_producer)
        return nullptr;
    return new DcmQIODeviceInputStreamFactory(m_device);
}
