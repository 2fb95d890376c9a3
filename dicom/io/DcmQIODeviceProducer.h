#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>

#include <QIODevice>
#include <QSharedPointer>

// Feeds the toolkit's dataset reader from an open Qt device, one device call
// per read. Positions are absolute device positions, so a factory can come
// back to a value later. Used by one thread at a time; no locks.
class DcmQIODeviceProducer : public DcmProducer
{
public:
    explicit DcmQIODeviceProducer(const QSharedPointer<QIODevice>& device);
    ~DcmQIODeviceProducer() override;

    OFBool good() const override;
    OFCondition status() const override;
    OFBool eos() override;
    offile_off_t avail() override;
    offile_off_t read(void* buf, offile_off_t buflen) override;
    offile_off_t skip(offile_off_t skiplen) override;
    void putback(offile_off_t num) override;

    qint64 position() const { return m_position; }

private:
    QSharedPointer<QIODevice> m_device;
    qint64 m_position;
    qint64 m_size; // taken once: the stream covers the device as it was when reading began
    OFCondition m_status;
};
