/*
 * Builds the endpoint on every call from the server state's WADO address and the unsecured WADO
 * port setting.
 */
#include "dicom/dataset/WadoEndpoint.h"

#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"

WadoEndpoint WadoEndpoint::current()
{
    WadoEndpoint endpoint;
    endpoint.address = ServerState::getInstance()->getWadoAddress();
    endpoint.port = ServicesSettings::instance()->serviceUnsecWadoPort();
    return endpoint;
}
