#pragma once

#include "dicom/net/DicomService.h"
#include "dicom/net/Router.h"

#include <memory>

// Modality worklist and modality performed procedure step.
class MWLService : public DicomService
{
public:
    explicit MWLService(bool secure);

    // The service's router, with the handler of every command it serves.
    static std::unique_ptr<Dicom::Router> createRouter(const QString& serverName);
};
