#pragma once

#include "admin/AdminJson.h"

// The certificate folder of DICOM over TLS and its five files (root CA
// certificate, server and client certificates and keys), downloaded and
// replaced as raw bytes. Every file lies under the certificate folder.
class ModulesDicomTlsRequestProcessor
{
public:
    static Http::ResponseData getCertDirectoryPath(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateCertDirectoryPath(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getRootCACertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateRootCACertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getServerPublicCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateServerPublicCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getServerPrivateKey(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateServerPrivateKey(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getClientPublicCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateClientPublicCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getClientPrivateKey(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateClientPrivateKey(const Http::Request& request, const AdminParams& params);
};
