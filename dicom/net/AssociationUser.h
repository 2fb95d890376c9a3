#pragma once

#include "core/AETitle.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <functional>
#include <vector>

struct T_ASC_Network;
struct T_ASC_Association;
struct T_ASC_Parameters;

// One outgoing association (this server as requestor) to one configured AE
// title, with the requestor network it runs on. Used by one thread at a time.
//
// Every outgoing connection is known process-wide from the moment it is
// connected, so that a stop of the server (abortAll) can cut them all at
// once: a thread waiting on a slow peer returns at once, whether the
// association is up or still being negotiated, and no association opens
// after the stop. A TCP connection still being made is tried in attempts of
// a few seconds, the stop seen between them.
class AssociationUser : public QObject
{
public:
    // One presentation context to propose: a SOP class with one transfer
    // syntax.
    struct ProposedContext
    {
        QByteArray sopClassUid;
        QByteArray transferSyntaxUid;
    };

    // The calling AE title is the server's own ("dicom/ae_title").
    explicit AssociationUser(E_TransferSyntax transferSyntax, QObject* parent = nullptr);
    AssociationUser(const char* callingAeTitle, E_TransferSyntax transferSyntax, QObject* parent = nullptr);
    ~AssociationUser() override;

    // Connects (over TLS when the AE asks for it) and negotiates. Proposes
    // the contexts set by setProposedContexts, or else every SOP class of the
    // acceptable list, each with the one given transfer syntax. A held
    // association is kept and reported as success. Fails at once after a stop.
    OFCondition build(const AETitle* remote, const char* transferSyntaxUid);
    void addPresentationContext(T_ASC_Parameters* parameters, const char* transferSyntaxUid);
    // The list must outlive later builds and hold at most 128 UIDs.
    void setAcceptableSopClasses(QStringList& sopClasses);
    // Proposes exactly these contexts (at most 128) at the next build,
    // instead of the SOP class list with one transfer syntax.
    void setProposedContexts(std::vector<ProposedContext> contexts);

    T_ASC_Association* getAssociation() const { return m_association; }
    T_ASC_Network* getNetwork() const { return m_network; }
    E_TransferSyntax getTransferSyntax() const { return m_transferSyntax; }

    void updateExpirationTime();
    bool isExpired() const;

    // Releases and frees the association, then drops the network. After a
    // stop of the server it aborts instead: the peer is not waited for.
    void destroy();
    // Aborts and frees the association, then drops the network.
    void abort();
    // The socket of the established association; -1 without one.
    int socket() const;

    // Cuts every outgoing connection, the association on it up or still
    // being negotiated, and makes every later build fail: the server stops.
    static void abortAll();
    static bool stopping();

    // The SOP classes proposed when no other list was set.
    static const QStringList& defaultSopClasses();
    // The clock behind the expiration times; tests move it forward.
    static void setClock(std::function<QDateTime()> clock);
    static QDateTime now();

private:
    // One association request on the network, with fresh parameters.
    OFCondition request(const AETitle* remote, const char* transferSyntaxUid, int requestTimeout);
    void dropFailedRequest();
    // Releases or aborts, then frees the association and drops the network.
    void close(bool release);

    char m_callingAeTitle[17] = {};
    T_ASC_Network* m_network = nullptr;
    T_ASC_Association* m_association = nullptr;
    QStringList* m_acceptableSopClasses = nullptr;
    std::vector<ProposedContext> m_proposedContexts;
    int m_socket = -1;
    QDateTime m_expirationTime;
    E_TransferSyntax m_transferSyntax;
};
