/*
 * Adapts a shared Qt device into the toolkit's producer and tracks its own absolute position,
 * starting where the device stood on construction. read and skip advance that position, and
 * putback moves it back with a seek. eos and avail compare the position with the size taken at
 * construction. After a failed seek or putback, read returns -1 and skip and putback do nothing.
 */
#include "dicom/io/DcmQIODeviceProducer.h"

#include "dicom/io/DcmQIODeviceErrors.h"

#include <dcmtk/dcmdata/dcerror.h>

DcmQIODeviceProducer::DcmQIODeviceProducer(const QSharedPointer<QIODevice>& device)
    : m_device(device)
    , m_position(device ? device->pos() : 0)
    , m_size(device ? device->size() : 0)
    , m_status(EC_Normal)
{
}

DcmQIODeviceProducer::~DcmQIODeviceProducer() = default;

OFBool DcmQIODeviceProducer::good() const
{
    return m_status.good();
}

OFCondition DcmQIODeviceProducer::status() const
{
    return m_status;
}

OFBool DcmQIODeviceProducer::eos()
{
    return m_position >= m_size;
}

offile_off_t DcmQIODeviceProducer::avail()
{
    return m_size - m_position;
}

offile_off_t DcmQIODeviceProducer::read(void* buf, offile_off_t buflen)
{
    if (m_status.bad() || !m_device)
        return -1;
    const qint64 count = m_device->read(static_cast<char*>(buf), buflen);
    // A result of 0 or -1 leaves the position alone; -1 goes back to the toolkit without changing
    // the status.
    if (count > 0)
        m_position += count;
    return count;
}

offile_off_t DcmQIODeviceProducer::skip(offile_off_t skiplen)
{
    if (m_status.bad() || !m_device)
        return 0;
    // The live size: a device that grew since construction may be skipped further.
    const qint64 remaining = m_device->size() - m_position;
    qint64 target = m_position + skiplen;
    // Example: at position 100 with a live size of 150, a skiplen of 80 targets 150 and returns
    // 50.
    if (skiplen > remaining) {
        target = m_device->size();
        skiplen = target - m_position;
    }
    if (!m_device->seek(target))
        m_status = DcmQIODeviceErrors::seekError();
    // The position moves even when the seek fails; the bad status then stops any further reads.
    m_position += skiplen;
    return skiplen;
}

void DcmQIODeviceProducer::putback(offile_off_t num)
{
    if (num == 0 || m_status.bad() || !m_device)
        return;
    // Only consumed bytes can be put back: at position 3, a num of 4 fails, while at position 10
    // it seeks to 6.
    if (num > m_position) {
        m_status = EC_PutbackFailed;
        return;
    }
    if (!m_device->seek(m_position - num))
        m_status = DcmQIODeviceErrors::seekError();
    m_position -= num;
}
