#pragma once

#include "dicom/net/DicomService.h"
#include "dicom/net/Router.h"

#include <memory>

// Unified procedure step (push, pull, watch).
class UPSService : public DicomService
{
public:
    explicit UPSService(bool secure);

    // The service's router, with the handler of every command it serves.
    static std::unique_ptr<Dicom::Router> createRouter(const QString& serverName);
};
