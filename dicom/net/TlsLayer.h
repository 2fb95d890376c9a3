#pragma once

#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <memory>

class DcmTLSTransportLayer;

namespace Dicom {

// Puts a TLS transport layer (the configured profile, peer certificate required) on an
// acceptor or requestor network. False leaves the network on plain TCP; the
// reason has been logged. Calls are serialised process-wide, since building a
// layer configures the TLS library.
bool setTlsLayer(T_ASC_Network* network, const QString& privateKeyPath, const QString& certificatePath,
                 const QStringList& trustedCertificates);

// The same layer, built but not installed: an acceptor that runs each TLS
// handshake on the connection's own thread makes its connections from it.
// Null when the material does not load; the reason has been logged.
std::unique_ptr<DcmTLSTransportLayer> makeTlsLayer(T_ASC_NetworkRole role, const QString& privateKeyPath,
                                                   const QString& certificatePath,
                                                   const QStringList& trustedCertificates);

} // namespace Dicom
