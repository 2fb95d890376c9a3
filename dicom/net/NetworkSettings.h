#pragma once

#include "core/AETitle.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Dicom {

// What the network layer reads from the settings groups, in one place. The
// getters may be called from any thread. A source other than the stored
// settings is installed only by tests that run servers without a database.
class NetworkSettingsSource
{
public:
    virtual ~NetworkSettingsSource() = default;
    virtual QString serverAeTitle() const = 0;
    virtual bool acceptUnknown() const = 0;
    virtual QString importAeTitle() const = 0;
    virtual AETitle regionalAeTitle() const = 0;
    virtual bool regionalEnabled() const = 0;
    virtual int regionalDcmConnTimeoutMs() const = 0;
    virtual int regionalTcpConnTimeoutMs() const = 0;
    virtual int regionalAssocLifetimeMs() const = 0;
    virtual QString serverPrivateKeyPath() const = 0;
    virtual QString serverCertificatePath() const = 0;
    virtual QString clientPrivateKeyPath() const = 0;
    virtual QString clientCertificatePath() const = 0;
    virtual QStringList trustedCertificates() const = 0;
    virtual QString tlsProfile() const = 0;
    virtual int unassociatedPerAddress() const = 0;
    virtual int unassociatedTotal() const = 0;
};

namespace NetworkSettings {

QString serverAeTitle();
bool acceptUnknown();
// The calling AE title of the importer, admitted from a loopback address only, with the store right.
QString importAeTitle();
// The upstream archive as an AE-title record, built anew on every call.
AETitle regionalAeTitle();
bool regionalEnabled();
int regionalDcmConnTimeoutMs();
int regionalTcpConnTimeoutMs();
int regionalAssocLifetimeMs();
QString serverPrivateKeyPath();
QString serverCertificatePath();
QString clientPrivateKeyPath();
QString clientCertificatePath();
QStringList trustedCertificates();
// "BCP195" (the default, non-downgrading) or "AES", the profile older peers speak.
QString tlsProfile();
// Caps of a DICOM port on connections whose association request is still to come.
int unassociatedPerAddress();
int unassociatedTotal();

// Replaces where the values come from; null restores the stored settings.
void setSource(std::shared_ptr<NetworkSettingsSource> source);
// The stored settings' source (the settings groups).
std::shared_ptr<NetworkSettingsSource> storedSettingsSource();

} // namespace NetworkSettings
} // namespace Dicom
