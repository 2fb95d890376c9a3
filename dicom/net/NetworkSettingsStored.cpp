/*
 * Supplies the network layer's values from three settings singletons: services, regional archive
 * and certificates. Each getter reads its singleton on every call, so a changed stored setting
 * shows on the next read without reinstalling the source.
 */
#include "dicom/net/NetworkSettings.h"

#include "settings/CertSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

namespace Dicom {

namespace {

class StoredSettingsSource : public NetworkSettingsSource
{
public:
    QString serverAeTitle() const override { return ServicesSettings::instance()->serverAeTitle(); }
    // acceptUnknown maps to the services setting that allows associations from any peer.
    bool acceptUnknown() const override { return ServicesSettings::instance()->associationFromAnyEnable(); }
    QString importAeTitle() const override { return ServicesSettings::instance()->importAeTitle(); }
    // The record is returned by value, so each call builds a new AETitle from the regional
    // settings.
    AETitle regionalAeTitle() const override { return RegionalPacsSettings::instance()->regionalAeTitle(); }
    bool regionalEnabled() const override { return RegionalPacsSettings::instance()->regionalEnabled(); }
    // The three regional time-outs are passed through as the settings return them, while the
    // interface names them in milliseconds.
    int regionalDcmConnTimeoutMs() const override { return RegionalPacsSettings::instance()->regionalDcmConnTimeout(); }
    int regionalTcpConnTimeoutMs() const override { return RegionalPacsSettings::instance()->regionalTcpConnTimeout(); }
    int regionalAssocLifetimeMs() const override { return RegionalPacsSettings::instance()->regionalAssocLifetime(); }
    QString serverPrivateKeyPath() const override { return CertSettings::instance()->certServerPrivatePath(); }
    QString serverCertificatePath() const override { return CertSettings::instance()->certServerPublicPath(); }
    QString clientPrivateKeyPath() const override { return CertSettings::instance()->certClientPrivatePath(); }
    QString tlsProfile() const override { return CertSettings::instance()->tlsProfile(); }
    QString clientCertificatePath() const override { return CertSettings::instance()->certClientPublicPath(); }
    QStringList trustedCertificates() const override { return CertSettings::instance()->getTrustedCertificates(); }
    int unassociatedPerAddress() const override { return ServicesSettings::instance()->unassociatedPerAddress(); }
    int unassociatedTotal() const override { return ServicesSettings::instance()->unassociatedTotal(); }
};

} // namespace

// Makes a new, stateless instance on each call; NetworkSettings keeps the one it creates until
// setSource replaces it.
std::shared_ptr<NetworkSettingsSource> NetworkSettings::storedSettingsSource()
{
    return std::make_shared<StoredSettingsSource>();
}

} // namespace Dicom
