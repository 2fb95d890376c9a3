#pragma once

// Registration of the toolkit's image codecs, and the toolkit-wide settings
// that go with it (data dictionary, toolkit logging).
class DCMTKManager
{
public:
    static void registerCodecs();
    static void cleanupCodecs();
};
