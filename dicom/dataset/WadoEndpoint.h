#pragma once

#include <QString>

// Where the unsecured DICOMweb service listens, read afresh at every call so
// that links follow a changed address or port.
struct WadoEndpoint
{
    QString address;
    unsigned int port = 0;

    static WadoEndpoint current();
};
