#pragma once

// A network service the service starter opens and closes: the administration
// and DICOMweb HTTP servers, the DICOM services and the AMQP exchange.
// A service counts as started only when its listener has bound its port (and
// set up TLS); startListener() returns false otherwise.
class IService
{
public:
    virtual ~IService() = default;

    bool startService(unsigned port);
    void stopService();
    bool serviceIsStarted() const { return m_started; }

protected:
    virtual bool startListener(unsigned port) = 0;
    virtual void stopListener() = 0;

private:
    bool m_started = false;
};
