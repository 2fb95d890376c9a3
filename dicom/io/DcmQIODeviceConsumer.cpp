/*
 * Passes each write from the toolkit straight to the shared Qt device. Whenever a write fails, it
 * records a stream error built from the device's message. good, status and isFlushed all report
 * that condition, since nothing is ever held back.
 */
#include "dicom/io/DcmQIODeviceConsumer.h"

#include "core/RamUtils.h"
#include "dicom/io/DcmQIODeviceErrors.h"

#include <limits>

DcmQIODeviceConsumer::DcmQIODeviceConsumer(const QSharedPointer<QIODevice>& device)
    : m_device(device)
    , m_status(EC_Normal)
{
}

DcmQIODeviceConsumer::~DcmQIODeviceConsumer() = default;

OFBool DcmQIODeviceConsumer::good() const
{
    return m_status.good();
}

OFCondition DcmQIODeviceConsumer::status() const
{
    return m_status;
}

OFBool DcmQIODeviceConsumer::isFlushed() const
{
    return good();
}

offile_off_t DcmQIODeviceConsumer::avail() const
{
    // Room to write is reported as free memory, capped at the largest offile_off_t so that the
    // cast cannot wrap.
    const quint64 available = RamUtils::getAvailableMemory();
    const quint64 limit = quint64(std::numeric_limits<offile_off_t>::max());
    return offile_off_t(available > limit ? limit : available);
}

offile_off_t DcmQIODeviceConsumer::write(const void* buf, offile_off_t buflen)
{
    // Without a device the write returns -1, but the status stays good.
    if (!m_device)
        return -1;
    const qint64 written = m_device->write(static_cast<const char*>(buf), buflen);
    // Short writes are returned as they are; only -1 changes the status.
    if (written == -1)
        m_status = DcmQIODeviceErrors::writeError(*m_device);
    return written;
}

void DcmQIODeviceConsumer::flush()
{
}
