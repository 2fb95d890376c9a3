#include "dicom/io/DcmQIODeviceInputStreamFactory.h"

#include "dicom/io/DcmQIODeviceInputStream.h"

DcmQIODeviceInputStreamFactory::DcmQIODeviceInputStreamFactory(const QSharedPointer<QIODevice>& device)
    : m_device(device)
    , m_position(device ? device->pos() : 0)
{
}

DcmQIODeviceInputStreamFactory::DcmQIODeviceInputStreamFactory(const DcmQIODeviceInputStreamFactory& other)
    : DcmInputStreamFactory(other)
    , m_device(other.m_device)
    , m_position(other.m_position)
{
}

DcmQIODeviceInputStreamFactory::~DcmQIODeviceInputStreamFactory() = default;

DcmInputStream* DcmQIODeviceInputStreamFactory::create() const
{
    // Other readers may have moved the shared device since: go back first.
    // A failed seek shows up as a short or wrong read in the toolkit.
    if (m_device)
        m_device->seek(m_position);
    return new DcmQIODeviceInputStream(m_device);
}

DcmInputStreamFactory* DcmQIODeviceInputStreamFactory::clone() const
{
    return new DcmQIODeviceInputStreamFactory(*this);
}

DcmInputStreamFactoryType DcmQIODeviceInputStreamFactory::ident() const
{
    // The same kind number as the toolkit's file stream factory.
    return DFT_DcmInputFileStreamFactory;
}
