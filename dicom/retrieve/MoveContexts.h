#pragma once

#include "dicom/net/AssociationUser.h"

#include <QByteArray>

#include <vector>

struct T_ASC_Association;

// The presentation contexts a move proposes to its destination and the
// order in which it tries the accepted ones for each instance. Every context
// carries one transfer syntax, so the destination accepts or refuses each
// syntax on its own.
namespace MoveContexts {

// The most contexts one association can carry.
constexpr std::size_t maxContexts = 128;

struct Instance
{
    QByteArray sopClassUid;
    // As archived; empty when not known (an instance pulled from upstream).
    QByteArray transferSyntaxUid;
};

// Per SOP class of the instances: implicit and explicit little endian, the
// destination's preferred syntax (when not empty) and every stored syntax.
// When they do not all fit, the uncompressed contexts of every class come
// first, then the preferred syntax, then the stored ones.
std::vector<AssociationUser::ProposedContext> propose(const std::vector<Instance>& instances,
                                                      const QByteArray& preferredSyntaxUid);

// The transfer syntaxes to try for an instance now in `currentSyntaxUid`,
// best first: the preferred syntax, the current one, explicit and implicit
// little endian; each once.
std::vector<QByteArray> sendingOrder(const QByteArray& currentSyntaxUid, const QByteArray& preferredSyntaxUid);

struct Accepted
{
    QByteArray sopClassUid;
    QByteArray transferSyntaxUid;
    unsigned char presentationContextId = 0;
};

// The contexts the destination accepted, copied out of the association so
// that threads other than the one that owns it can choose among them. On an
// association the peer opened (C-GET), only contexts it accepted in the SCP
// role carry our C-STOREs: `asAcceptor` keeps just those.
std::vector<Accepted> acceptedContexts(T_ASC_Association* association, bool asAcceptor = false);

// The accepted context for exactly this SOP class and transfer syntax; 0
// when there is none.
unsigned char accepted(const std::vector<Accepted>& contexts, const char* sopClassUid, const char* transferSyntaxUid);

} // namespace MoveContexts
