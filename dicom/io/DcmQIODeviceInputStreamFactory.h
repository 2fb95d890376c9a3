#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>

#include <QIODevice>
#include <QSharedPointer>

// Remembers where a value starts on the device, so that the toolkit can load
// it when it is needed.
class DcmQIODeviceInputStreamFactory : public DcmInputStreamFactory
{
public:
    explicit DcmQIODeviceInputStreamFactory(const QSharedPointer<QIODevice>& device);
    DcmQIODeviceInputStreamFactory(const DcmQIODeviceInputStreamFactory& other);
    ~DcmQIODeviceInputStreamFactory() override;

    DcmInputStream* create() const override;
    DcmInputStreamFactory* clone() const override;
    DcmInputStreamFactoryType ident() const override;

private:
    QSharedPointer<QIODevice> m_device;
    qint64 m_position;
};
