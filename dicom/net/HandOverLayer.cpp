#include "dicom/net/HandOverLayer.h"

namespace Dicom {

DcmTransportConnection* HandOverLayer::createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer)
{
    (void)useSecureLayer; // the offered connection has done its handshake already
    if (!m_offered || m_offered->socket() != openSocket)
        return nullptr;
    return m_offered.release();
}

} // namespace Dicom
