#include "dicom/net/TlsLayer.h"

#include "dicom/net/NetworkSettings.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutex>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmtls/tlslayer.h>


namespace Dicom {

namespace {
QMutex opensslMutex;
bool needInitializeOpenSsl = true;
} // namespace

std::unique_ptr<DcmTLSTransportLayer> makeTlsLayer(T_ASC_NetworkRole role, const QString& privateKeyPath,
                                                   const QString& certificatePath,
                                                   const QStringList& trustedCertificates)
{
    QMutexLocker locker(&opensslMutex);
    auto layer = std::make_unique<DcmTLSTransportLayer>(role, "", needInitializeOpenSsl ? OFTrue : OFFalse);
    needInitializeOpenSsl = false;

    for (const QString& trusted : trustedCertificates) {
        if (layer->addTrustedCertificateFile(trusted.toLocal8Bit().constData(), DCF_Filetype_PEM).bad())
            qWarning() << "unable to load certificate file '" << trusted.toLocal8Bit().constData() << "', ignoring";
    }

    const QByteArray keyFile = QFileInfo(privateKeyPath).absoluteFilePath().toLocal8Bit();
    if (layer->setPrivateKeyFile(keyFile.constData(), DCF_Filetype_PEM).bad()) {
        qWarning() << "unable to load private TLS key from '" << privateKeyPath.toLocal8Bit().constData() << "'";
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
    // BCP195 unless the installation keeps the AES profile for peers that
    // speak nothing newer.
    const QString profileName = NetworkSettings::tlsProfile().trimmed();
    DcmTLSSecurityProfile profile = TSP_Profile_BCP195;
    if (profileName.compare(QLatin1String("AES"), Qt::CaseInsensitive) == 0)
        profile = TSP_Profile_AES;
    else if (!profileName.isEmpty() && profileName.compare(QLatin1String("BCP195"), Qt::CaseInsensitive) != 0)
        qWarning() << "unknown TLS profile '" << profileName << "', using BCP195";
    if (layer->setTLSProfile(profile).bad() || layer->activateCipherSuites().bad()) {
        qWarning() << "unable to set selected security profile";
        return nullptr;
    }

    layer->setCertificateVerification(DCV_requireCertificate);
    return layer;
}

bool setTlsLayer(T_ASC_Network* network, const QString& privateKeyPath, const QString& certificatePath,
                 const QStringList& trustedCertificates)
{
    if (!network)
        return false;
    std::unique_ptr<DcmTLSTransportLayer> layer =
        makeTlsLayer(network->role, privateKeyPath, certificatePath, trustedCertificates);
    if (!layer)
        return false;
    const OFCondition installed = ASC_setTransportLayer(network, layer.get(), 1);
    if (installed.bad()) {
        OFString dump;
        qWarning() << DimseCondition::dump(dump, installed).c_str();
        return false;
    }
    layer.release(); // the network owns it now
    return true;
}

} // namespace Dicom
