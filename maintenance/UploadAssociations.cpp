/*
 * Keeps one association per transfer syntax, and replaces a missing or invalid one with a new
 * borrowing.
 */
#include "maintenance/UploadAssociations.h"

AssociationGuard& UploadAssociations::borrow(E_TransferSyntax syntax)
{
    std::unique_ptr<AssociationGuard>& guard = m_guards[syntax];
    if (!guard || !guard->isValid())
        guard = std::make_unique<AssociationGuard>(syntax);
    return *guard;
}
