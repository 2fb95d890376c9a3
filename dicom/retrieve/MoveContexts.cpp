/*
 * Chooses the presentation contexts for sending stored instances and reads back what the peer
 * accepted. propose() builds the requested list from the instances' SOP classes and transfer
 * syntaxes, capped at maxContexts. sendingOrder() ranks the syntaxes to try for one instance.
 * acceptedContexts() and accepted() turn a negotiated association into a lookup from class and
 * syntax to a context ID.
 */
#include "dicom/retrieve/MoveContexts.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

#include <algorithm>

namespace MoveContexts {

namespace {

void appendOnce(std::vector<QByteArray>& list, const QByteArray& value)
{
    // Empty values and repeats are skipped, so the order of first appearance is kept.
    if (!value.isEmpty() && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

} // namespace

std::vector<AssociationUser::ProposedContext> propose(const std::vector<Instance>& instances,
                                                      const QByteArray& preferredSyntaxUid)
{
    std::vector<QByteArray> classes;
    for (const Instance& instance : instances)
        appendOnce(classes, instance.sopClassUid);

    std::vector<AssociationUser::ProposedContext> contexts;
    auto add = [&contexts](const QByteArray& sopClass, const QByteArray& syntax) {
        // Once maxContexts is reached, later pairs are dropped, so the syntaxes the instances were
        // stored in go first when the list is long.
        if (syntax.isEmpty() || contexts.size() >= maxContexts)
            return;
        for (const AssociationUser::ProposedContext& context : contexts)
            if (context.sopClassUid == sopClass && context.transferSyntaxUid == syntax)
                return;
        contexts.push_back({sopClass, syntax});
    };
    // Every class first gets the uncompressed syntaxes, which every
    // destination must take, then the preferred one, then the stored ones.
    const QByteArray rounds[] = {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                                 preferredSyntaxUid};
    // Example with classes c1 and c2 and preferred P: (c1,I), (c2,I), (c1,E), (c2,E), (c1,P),
    // (c2,P), then each stored syntax. A pair already present, such as P equal to E, is not added
    // twice.
    for (const QByteArray& syntax : rounds)
        for (const QByteArray& sopClass : classes)
            add(sopClass, syntax);
    for (const Instance& instance : instances)
        add(instance.sopClassUid, instance.transferSyntaxUid);
    return contexts;
}

std::vector<QByteArray> sendingOrder(const QByteArray& currentSyntaxUid, const QByteArray& preferredSyntaxUid)
{
    std::vector<QByteArray> order;
    // Example: preferred empty and current Explicit gives [Explicit, Implicit].
    appendOnce(order, preferredSyntaxUid);
    appendOnce(order, currentSyntaxUid);
    appendOnce(order, UID_LittleEndianExplicitTransferSyntax);
    appendOnce(order, UID_LittleEndianImplicitTransferSyntax);
    return order;
}

std::vector<Accepted> acceptedContexts(T_ASC_Association* association, bool asAcceptor)
{
    std::vector<Accepted> contexts;
    if (!association)
        return contexts;
    const int count = ASC_countPresentationContexts(association->params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(association->params, i, &context).bad())
            continue;
        if (context.resultReason != ASC_P_ACCEPTANCE)
            continue;
        // As acceptor, a C-STORE can go back on the association only in a context whose negotiated
        // role lets this side act as SCP.
        if (asAcceptor && context.acceptedRole != ASC_SC_ROLE_SCP && context.acceptedRole != ASC_SC_ROLE_SCUSCP)
            continue;
        contexts.push_back({context.abstractSyntax, context.acceptedTransferSyntax, context.presentationContextID});
    }
    return contexts;
}

unsigned char accepted(const std::vector<Accepted>& contexts, const char* sopClassUid, const char* transferSyntaxUid)
{
    if (!sopClassUid || !transferSyntaxUid)
        return 0;
    for (const Accepted& context : contexts)
        if (context.sopClassUid == sopClassUid && context.transferSyntaxUid == transferSyntaxUid)
            return context.presentationContextId;
    // Valid presentation context IDs are odd numbers, so 0 cannot clash with a real one.
    return 0;
}

} // namespace MoveContexts
