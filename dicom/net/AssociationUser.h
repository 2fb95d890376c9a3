#pragma once

#include "core/AETitle.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <functional>

struct T_ASC_Network;
struct T_ASC_Association;
struct T_ASC_Parameters;

// One outgoing association (this server as requestor) to one configured AE
// title, with the requestor network it runs on. Used by one thread at a time.
class AssociationUser : public QObject
{
public:
    // The calling AE title is the server's own ("dicom/ae_title").
    explicit AssociationUser(E_TransferSyntax transferSyntax, QObject* parent = nullptr);
    AssociationUser(const char* callingAeTitle, E_TransferSyntax transferSyntax, QObject* parent = nullptr);
    ~AssociationUser() override;

    // Connects (over TLS when the AE asks for it) and negotiates. Proposes
    // every SOP class of the acceptable list, each with the one given
    // transfer syntax. A held association is kept and reported as success.
    OFCondition build(const AETitle* remote, const char* transferSyntaxUid);
    void addPresentationContext(T_ASC_Parameters* parameters, const char* transferSyntaxUid);
    // The list must outlive later builds and hold at most 128 UIDs.
    void setAcceptableSopClasses(QStringList& sopClasses);

    T_ASC_Association* getAssociation() const { return m_association; }
    T_ASC_Network* getNetwork() const { return m_network; }
    E_TransferSyntax getTransferSyntax() const { return m_transferSyntax; }

    void updateExpirationTime();
    bool isExpired() const;

    // Releases (never aborts) and frees the association, then drops the network.
    void destroy();

    // The SOP classes proposed when no other list was set.
    static const QStringList& defaultSopClasses();
    // The clock behind the expiration times; tests move it forward.
    static void setClock(std::function<QDateTime()> clock);
    static QDateTime now();

private:
    char m_callingAeTitle[17] = {};
    T_ASC_Network* m_network = nullptr;
    T_ASC_Association* m_association = nullptr;
    QStringList* m_acceptableSopClasses = nullptr;
    QDateTime m_expirationTime;
    E_TransferSyntax m_transferSyntax;
};
