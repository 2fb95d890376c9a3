/*
 * Builds TLS transport layers for DICOM networks. makeTlsLayer loads the trusted certificates, the
 * private key and the certificate, checks that key and certificate match, applies the configured
 * profile and requires a peer certificate. setTlsLayer hands such a layer to a network, which then
 * owns it. A process-wide mutex serialises building, and only the first layer built asks the
 * toolkit to initialise the TLS library.
 */
#include "dicom/net/TlsLayer.h"

#include "dicom/net/NetworkSettings.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutex>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <openssl/ssl.h>


namespace Dicom {

namespace {
QMutex opensslMutex;
// Cleared under opensslMutex after the first layer is built, so the TLS library is set up once per
// process.
bool needInitializeOpenSsl = true;

// The toolkit's non-downgrading profile already refuses TLS 1.0 and 1.1, but
// its TLS 1.2 list holds finite-field DHE suites and only RSA-signed ones: an
// ECDSA certificate could then serve TLS 1.3 alone. Offered instead: ECDHE
// with AES-GCM for RSA and ECDSA certificates in TLS 1.2, OpenSSL's AEAD
// suites in TLS 1.3, and elliptic-curve groups only for the key exchange.
bool restrictToEcdheAead(SSL_CTX* context)
{
    static const char* const tls12Suites = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                           "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
    static const char* const tls13Suites = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
    static const char* const groups = "X25519:P-256:P-384:P-521";
    // False on a null context or at the first call that fails; the calls made before it stay
    // applied to the context.
    return context && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(context, tls12Suites) == 1 &&
           SSL_CTX_set_ciphersuites(context, tls13Suites) == 1 && SSL_CTX_set1_groups_list(context, groups) == 1;
}
} // namespace

std::unique_ptr<DcmTLSTransportLayer> makeTlsLayer(T_ASC_NetworkRole role, const QString& privateKeyPath,
                                                   const QString& certificatePath,
                                                   const QStringList& trustedCertificates)
{
    QMutexLocker locker(&opensslMutex);
    // The toolkit is told to initialise the TLS library only when no earlier call has done so.
    auto layer = std::make_unique<DcmTLSTransportLayer>(role, "", needInitializeOpenSsl ? OFTrue : OFFalse);
    needInitializeOpenSsl = false;

    // A trusted certificate that fails to load is logged and skipped; the layer is still built
    // with the others.
    for (const QString& trusted : trustedCertificates) {
        if (layer->addTrustedCertificateFile(trusted.toLocal8Bit().constData(), DCF_Filetype_PEM).bad())
            qWarning() << "unable to load certificate file '" << trusted.toLocal8Bit().constData() << "', ignoring";
    }

    // Key and certificate paths are made absolute, so a relative path resolves against the
    // process's current directory.
    const QByteArray keyFile = QFileInfo(privateKeyPath).absoluteFilePath().toLocal8Bit();
    if (layer->setPrivateKeyFile(keyFile.constData(), DCF_Filetype_PEM).bad()) {
        qWarning() << "unable to load private TLS key from '" << privateKeyPath.toLocal8Bit().constData() << "'";
        // Returning here destroys the partly configured layer through the unique_ptr.
        return nullptr;
    }
    const QByteArray certificateFile = QFileInfo(certificatePath).absoluteFilePath().toLocal8Bit();
    if (layer->setCertificateFile(certificateFile.constData(), DCF_Filetype_PEM).bad()) {
        qWarning() << "unable to load certificate from '" << certificatePath.toLocal8Bit().constData() << "'";
        return nullptr;
    }
    if (!layer->checkPrivateKeyMatchesCertificate()) {
        qWarning() << "private key '" << privateKeyPath.toLocal8Bit().constData() << "' and certificate '"
                   << certificatePath.toLocal8Bit().constData() << "' do not match";
        return nullptr;
    }
    // The non-downgrading BCP 195 profile unless the installation keeps the
    // AES profile for peers that speak nothing newer.
    const QString profileName = NetworkSettings::tlsProfile().trimmed();
    // Case and surrounding spaces are ignored: " aes " picks the AES profile, while an empty name
    // or "bcp195" picks the non-downgrading one. Any other name logs a warning and falls back to
    // that profile.
    const bool aes = profileName.compare(QLatin1String("AES"), Qt::CaseInsensitive) == 0;
    if (!aes && !profileName.isEmpty() && profileName.compare(QLatin1String("BCP195"), Qt::CaseInsensitive) != 0)
        qWarning() << "unknown TLS profile '" << profileName << "', using BCP195";
    // The ECDHE restriction runs after activateCipherSuites, so its lists are the last ones set on
    // the native context. With the AES profile the toolkit's suites stay as activated.
    if (layer->setTLSProfile(aes ? TSP_Profile_AES : TSP_Profile_BCP195_ND).bad() ||
        layer->activateCipherSuites().bad() || (!aes && !restrictToEcdheAead(layer->getNativeHandle()))) {
        qWarning() << "unable to set selected security profile";
        return nullptr;
    }

    // A peer that presents no certificate is refused at the handshake.
    layer->setCertificateVerification(DCV_requireCertificate);
    return layer;
}

bool setTlsLayer(T_ASC_Network* network, const QString& privateKeyPath, const QString& certificatePath,
                 const QStringList& trustedCertificates)
{
    // A null network returns before any layer is built, so neither the lock nor the TLS setup
    // runs.
    if (!network)
        return false;
    std::unique_ptr<DcmTLSTransportLayer> layer =
        makeTlsLayer(network->role, privateKeyPath, certificatePath, trustedCertificates);
    if (!layer)
        return false;
    // The final argument hands ownership of the layer to the network when installing succeeds.
    const OFCondition installed = ASC_setTransportLayer(network, layer.get(), 1);
    if (installed.bad()) {
        OFString dump;
        qWarning() << DimseCondition::dump(dump, installed).c_str();
        return false;
    }
    // On failure the unique_ptr still owned the layer and deleted it; releasing only after success
    // keeps a single owner.
    layer.release(); // the network owns it now
    return true;
}

} // namespace Dicom
