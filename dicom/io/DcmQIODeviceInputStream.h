#pragma once

#include "dicom/io/DcmQIODeviceProducer.h"

#include <dcmtk/dcmdata/dcistrma.h>

#include <QIODevice>
#include <QSharedPointer>

// A toolkit input stream over a Qt device that is open for reading and
// positioned where the DICOM stream begins. The caller opens and closes the
// device; values the toolkit leaves unread keep the device alive through
// their factories.
class DcmQIODeviceInputStream : public DcmInputStream
{
public:
    explicit DcmQIODeviceInputStream(const QSharedPointer<QIODevice>& device);
    ~DcmQIODeviceInputStream() override;

    DcmInputStreamFactory* newFactory() const override;

private:
    DcmQIODeviceProducer m_producer;
    QSharedPointer<QIODevice> m_device;
};
