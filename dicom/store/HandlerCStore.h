#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// The store service's C-STORE provider: receives the data set straight into a
// new file of the temporary folder, runs the store pipeline on it and answers
// success (0x0000) or 0xA700 when any step failed. Holds no state; runs on the
// association's thread.
class HandlerCStore
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
};
