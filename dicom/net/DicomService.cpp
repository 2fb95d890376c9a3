/*
 * Forwards listener start and stop to the owned server, casting the unsigned port to int.
 */
#include "dicom/net/DicomService.h"

DicomService::DicomService(std::unique_ptr<Dicom::Server> server)
    : m_server(std::move(server))
{
}

DicomService::~DicomService() = default;

bool DicomService::startListener(unsigned port)
{
    return m_server->startListener(static_cast<int>(port));
}

void DicomService::stopListener()
{
    m_server->stopListener();
}
