#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>

#include <QIODevice>
#include <QSharedPointer>

// Takes the toolkit's written bytes straight into an open Qt device; no
// buffer of its own, so flush has nothing to do. One thread at a time.
class DcmQIODeviceConsumer : public DcmConsumer
{
public:
    explicit DcmQIODeviceConsumer(const QSharedPointer<QIODevice>& device);
    ~DcmQIODeviceConsumer() override;

    OFBool good() const override;
    OFCondition status() const override;
    OFBool isFlushed() const override;
    offile_off_t avail() const override;
    offile_off_t write(const void* buf, offile_off_t buflen) override;
    void flush() override;

private:
    QSharedPointer<QIODevice> m_device;
    OFCondition m_status;
};
