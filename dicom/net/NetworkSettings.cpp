/*
 * Routes every network-setting getter through one shared source, which is made from the stored
 * settings on first use and can be replaced at run time. source() takes the pointer under the
 * mutex and returns a shared_ptr, so the getter's call runs outside the lock. A source that
 * setSource swaps out during a call stays alive until that call returns.
 */
#include "dicom/net/NetworkSettings.h"

#include <mutex>

namespace Dicom {
namespace NetworkSettings {

namespace {
std::mutex sourceMutex;
std::shared_ptr<NetworkSettingsSource> currentSource;

std::shared_ptr<NetworkSettingsSource> source()
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    // The pointer is null both before first use and after setSource(nullptr), and either case
    // falls back to the stored settings here.
    if (!currentSource)
        currentSource = storedSettingsSource();
    return currentSource;
}
} // namespace

void setSource(std::shared_ptr<NetworkSettingsSource> newSource)
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    currentSource = std::move(newSource);
}

// Each getter asks the current source again, so no value is cached between calls.
QString serverAeTitle() { return source()->serverAeTitle(); }
bool acceptUnknown() { return source()->acceptUnknown(); }
QString importAeTitle() { return source()->importAeTitle(); }
AETitle regionalAeTitle() { return source()->regionalAeTitle(); }
bool regionalEnabled() { return source()->regionalEnabled(); }
int regionalDcmConnTimeoutMs() { return source()->regionalDcmConnTimeoutMs(); }
int regionalTcpConnTimeoutMs() { return source()->regionalTcpConnTimeoutMs(); }
int regionalAssocLifetimeMs() { return source()->regionalAssocLifetimeMs(); }
QString serverPrivateKeyPath() { return source()->serverPrivateKeyPath(); }
QString serverCertificatePath() { return source()->serverCertificatePath(); }
QString clientPrivateKeyPath() { return source()->clientPrivateKeyPath(); }
QString clientCertificatePath() { return source()->clientCertificatePath(); }
QStringList trustedCertificates() { return source()->trustedCertificates(); }
QString tlsProfile() { return source()->tlsProfile(); }
int unassociatedPerAddress() { return source()->unassociatedPerAddress(); }
int unassociatedTotal() { return source()->unassociatedTotal(); }

} // namespace NetworkSettings
} // namespace Dicom
