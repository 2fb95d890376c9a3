/*
 * Builds the AETitle value from its separate fields; the certificate contents are not among the
 * parameters and stay empty.
 */
#include "core/AETitle.h"

// The initializer list follows the members' declaration order, which is the order C++ initializes
// them in.
AETitle::AETitle(int id, const QString& aeTitle, const QString& address, int port, bool useTlsPort, int rights,
                 AETitleType type, const QString& preferredTransferSyntax, const QString& description,
                 const QString& certificateFileName)
    : aeTitle(aeTitle),
      description(description),
      preferredTransferSyntax(preferredTransferSyntax == QLatin1String("As it is") ? QString()
                                                                                   : preferredTransferSyntax),
      address(address),
      certificateFileName(certificateFileName),
      port(port),
      id(id),
      rights(rights),
      useTlsPort(useTlsPort),
      type(type)
{
}
