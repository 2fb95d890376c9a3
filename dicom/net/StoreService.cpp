#include "dicom/net/StoreService.h"

#include "dicom/commitment/StorageCommitmentHandlers.h"
#include "dicom/net/DicomServiceBuilder.h"
#include "dicom/query/HandlerCFind.h"
#include "dicom/retrieve/HandlerCGet.h"
#include "dicom/retrieve/HandlerCMove.h"
#include "dicom/store/HandlerCStore.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <vector>

namespace {

char* serviceSyntaxes[] = {
    const_cast<char*>("1.2.840.10008.1.1"),           // Verification
    const_cast<char*>("1.2.840.10008.5.1.4.1.2.1.1"), // Patient Root Q/R FIND
    const_cast<char*>("1.2.840.10008.5.1.4.1.2.1.2"), // Patient Root Q/R MOVE
    const_cast<char*>("1.2.840.10008.5.1.4.1.2.1.3"), // Patient Root Q/R GET
    const_cast<char*>("1.2.840.10008.5.1.4.1.2.2.1"), // Study Root Q/R FIND
    const_cast<char*>("1.2.840.10008.5.1.4.1.2.2.3"), // Study Root Q/R GET
    const_cast<char*>("1.2.840.10008.5.1.4.1.2.2.2"), // Study Root Q/R MOVE
    const_cast<char*>("1.2.840.10008.1.20.1"),        // Storage Commitment Push Model
};

// Uncompressed first: a peer that proposes both gets an uncompressed syntax.
// Explicit VR before implicit: in implicit VR a private element that no
// dictionary knows loses its VR on the way in and out (a US or AE value
// becomes unreadable bytes).
char* transferSyntaxes[] = {
    const_cast<char*>("1.2.840.10008.1.2.1"),       const_cast<char*>("1.2.840.10008.1.2"),
    const_cast<char*>("1.2.840.10008.1.2.2"),       const_cast<char*>("1.2.840.10008.1.2.1.99"),
    const_cast<char*>("1.2.840.10008.1.2.4.50"),    const_cast<char*>("1.2.840.10008.1.2.4.51"),
    const_cast<char*>("1.2.840.10008.1.2.4.52"),    const_cast<char*>("1.2.840.10008.1.2.4.53"),
    const_cast<char*>("1.2.840.10008.1.2.4.54"),    const_cast<char*>("1.2.840.10008.1.2.4.55"),
    const_cast<char*>("1.2.840.10008.1.2.4.56"),    const_cast<char*>("1.2.840.10008.1.2.4.57"),
    const_cast<char*>("1.2.840.10008.1.2.4.58"),    const_cast<char*>("1.2.840.10008.1.2.4.59"),
    const_cast<char*>("1.2.840.10008.1.2.4.60"),    const_cast<char*>("1.2.840.10008.1.2.4.61"),
    const_cast<char*>("1.2.840.10008.1.2.4.62"),    const_cast<char*>("1.2.840.10008.1.2.4.63"),
    const_cast<char*>("1.2.840.10008.1.2.4.64"),    const_cast<char*>("1.2.840.10008.1.2.4.65"),
    const_cast<char*>("1.2.840.10008.1.2.4.66"),    const_cast<char*>("1.2.840.10008.1.2.4.70"),
    const_cast<char*>("1.2.840.10008.1.2.4.80"),    const_cast<char*>("1.2.840.10008.1.2.4.81"),
    const_cast<char*>("1.2.840.10008.1.2.4.90"),    const_cast<char*>("1.2.840.10008.1.2.4.91"),
    const_cast<char*>("1.2.840.10008.1.2.4.92"),    const_cast<char*>("1.2.840.10008.1.2.4.93"),
    const_cast<char*>("1.2.840.10008.1.2.5"),       const_cast<char*>("1.2.840.10008.1.2.4.94"),
    const_cast<char*>("1.2.840.10008.1.2.4.95"),    const_cast<char*>("1.2.840.10008.1.2.4.100"),
    const_cast<char*>("1.2.840.10008.1.2.4.101"),   const_cast<char*>("1.2.840.10008.1.2.4.102"),
    const_cast<char*>("1.2.840.10008.1.2.4.103"),   const_cast<char*>("1.2.840.10008.1.2.4.104"),
    const_cast<char*>("1.2.840.10008.1.2.4.105"),   const_cast<char*>("1.2.840.10008.1.2.4.106"),
    const_cast<char*>("1.2.840.10008.1.2.4.107"),   const_cast<char*>("1.2.840.10008.1.2.4.108"),
};

// The service's own SOP classes followed by every storage SOP class the
// toolkit knows. The server keeps the pointer, so the table lives as long as
// the process.
std::vector<char*>& abstractSyntaxes()
{
    static std::vector<char*> table = [] {
        std::vector<char*> uids(std::begin(serviceSyntaxes), std::end(serviceSyntaxes));
        for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
            uids.push_back(const_cast<char*>(dcmAllStorageSOPClassUIDs[i]));
        return uids;
    }();
    return table;
}

std::unique_ptr<Dicom::Server> buildServer(bool secure)
{
    const QString name = secure ? QStringLiteral("Secure Store Service") : QStringLiteral("Store Service");
    std::vector<char*>& syntaxes = abstractSyntaxes();
    return Dicom::buildServiceServer(name, secure, syntaxes.data(), static_cast<int>(syntaxes.size()), transferSyntaxes, 40,
                                     StoreService::createRouter(name));
}

} // namespace

StoreService::StoreService(bool secure)
    : DicomService(buildServer(secure))
{
}

std::unique_ptr<Dicom::Router> StoreService::createRouter(const QString& serverName)
{
    auto router = std::make_unique<Dicom::Router>(serverName);
    router->addHandler(DIMSE_C_ECHO_RQ, &Dicom::echoAnswer);
    router->addHandler(DIMSE_C_STORE_RQ, &HandlerCStore::handle);
    addStorageCommitmentHandlers(*router);
    router->addHandler(DIMSE_C_FIND_RQ, &HandlerCFind::handle);
    // C-FIND, C-GET and C-MOVE join here as the retrieval handlers arrive.
    router->addHandler(DIMSE_C_GET_RQ, &HandlerCGet::handle);
    router->addHandler(DIMSE_C_MOVE_RQ, &HandlerCMove::handle);
    return router;
}
