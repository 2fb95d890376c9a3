#pragma once

#include "dicom/net/DicomService.h"
#include "dicom/net/Router.h"

#include <memory>

// Verification, storage, query/retrieve and storage commitment.
class StoreService : public DicomService
{
public:
    explicit StoreService(bool secure);

    // The service's router, with the handler of every command it serves.
    static std::unique_ptr<Dicom::Router> createRouter(const QString& serverName);
};
