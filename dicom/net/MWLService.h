#pragma once

#include "core/IService.h"
#include "dicom/net/Router.h"
#include "dicom/net/Server.h"

#include <memory>

// Modality worklist and modality performed procedure step.
class MWLService : public IService
{
public:
    explicit MWLService(bool secure);
    ~MWLService() override;

    // The service's router, with the handler of every command it serves.
    static std::unique_ptr<Dicom::Router> createRouter(const QString& serverName);

    Dicom::Server* server() const { return m_server.get(); }

protected:
    bool startListener(unsigned port) override;
    void stopListener() override;

private:
    std::unique_ptr<Dicom::Server> m_server;
};
