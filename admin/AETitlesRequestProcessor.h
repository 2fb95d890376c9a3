#pragma once

#include "admin/AdminJson.h"

// The known remote application entities: DICOM peers and web clients, their
// echo test and their certificate files in the trusted-certificates folder.
// Reads come from the AE-title cache; every write reloads it, so the DICOM
// and DICOMweb services see the change at once.
class AETitlesRequestProcessor
{
public:
    static Http::ResponseData getAETitlesList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData insertAETitle(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getAETitlesTransferSyntaxes(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getAETitleInfo(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateAETitle(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteAETitle(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData echoAETitle(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getAETitleCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateAETitleCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteAETitleCertificate(const Http::Request& request, const AdminParams& params);
};
