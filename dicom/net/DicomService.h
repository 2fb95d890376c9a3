#pragma once

#include "core/IService.h"
#include "dicom/net/Server.h"

#include <memory>

// What the DICOM services share: one server, opened and closed with the
// service. Each service builds its own server (name, SOP classes, router).
class DicomService : public IService
{
public:
    ~DicomService() override;

    Dicom::Server* server() const { return m_server.get(); }

protected:
    explicit DicomService(std::unique_ptr<Dicom::Server> server);

    bool startListener(unsigned port) override;
    void stopListener() override;

private:
    std::unique_ptr<Dicom::Server> m_server;
};
