#pragma once

#include "dicom/net/DicomAssociationPool.h"

#include <map>
#include <memory>

// The associations one series is uploaded on, borrowed from the pool: every
// instance of a transfer syntax goes on the association its first instance
// got, and all go back to the pool when the series is done. Another upload
// cannot take the association between two instances, so an upstream archive
// that serves one association at a time fails a series before its first
// instance, never half-way (which would send the first part twice).
// Used by the one thread that uploads the series.
class UploadAssociations
{
public:
    UploadAssociations() = default;
    UploadAssociations(const UploadAssociations&) = delete;
    UploadAssociations& operator=(const UploadAssociations&) = delete;

    // The series' association for the syntax; one that a failure closed is
    // replaced by a new borrowing.
    AssociationGuard& borrow(E_TransferSyntax syntax);

private:
    std::map<E_TransferSyntax, std::unique_ptr<AssociationGuard>> m_guards;
};
