#pragma once

#include <QString>
#include <QStringList>

struct T_ASC_Network;

namespace Dicom {

// Puts a TLS transport layer (AES profile, peer certificate required) on an
// acceptor or requestor network. False leaves the network on plain TCP; the
// reason has been logged. Calls are serialised process-wide, since building a
// layer configures the TLS library.
bool setTlsLayer(T_ASC_Network* network, const QString& privateKeyPath, const QString& certificatePath,
                 const QStringList& trustedCertificates);

} // namespace Dicom
