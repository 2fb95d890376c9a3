#pragma once

#include "core/AETitle.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

class DcmDataset;

// The C-MOVE requester toward the upstream archive, with this server's own AE
// title as the destination: the moved instances arrive as C-STOREs on the
// store service while move() waits for the final response.
class MoveSCU
{
public:
    // The record is not owned and must outlive the requester.
    explicit MoveSCU(const AETitle* regionalPacs);

    // One C-MOVE exchange. Good also when the upstream archive reports failed
    // sub-operations in a well-formed final response.
    OFCondition move(DcmDataset* identifier);
    // Number of Failed Sub-operations of the last response received.
    int getNumberOfFailed() const { return m_failed; }

private:
    const AETitle* m_regionalPacs;
    int m_failed = 0;
};
