#pragma once

#include "dicom/io/DcmQIODeviceConsumer.h"

#include <dcmtk/dcmdata/dcostrma.h>

#include <QIODevice>
#include <QSharedPointer>

// A toolkit output stream into a Qt device that is open for writing. The
// caller opens, flushes and closes the device.
class DcmQIODeviceOutputStream : public DcmOutputStream
{
public:
    explicit DcmQIODeviceOutputStream(const QSharedPointer<QIODevice>& device);
    ~DcmQIODeviceOutputStream() override;

private:
    DcmQIODeviceConsumer m_consumer;
    QSharedPointer<QIODevice> m_device;
};
