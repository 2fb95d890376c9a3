#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// The store service's C-STORE provider: receives the data set straight into a
// new file of the temporary folder, runs the store pipeline on it and answers
// success (0x0000); 0xA900 (with an Error Comment) when the data set is not
// what the command announced; 0xC000 (with an Error Comment) when the archive
// cannot file it (unreadable, missing or invalid UIDs, its instance or series
// archived under another series or study); 0xA700 when a resource failed
// (disk, storage, database). Holds no state; runs on the association's thread.
class HandlerCStore
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
};
