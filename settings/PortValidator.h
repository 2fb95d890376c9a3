#pragma once

// Probes whether a TCP port can be listened on (IPv4, all interfaces). The
// answer holds for the moment of the call only.
class PortValidator
{
public:
    static bool isPortValid(int port);
};
