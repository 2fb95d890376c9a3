#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// Switches and ports of the network services, the server's own AE title, the
// temporary folder and the free space a storage device keeps.
class ServicesSettings : public BaseSettings, public SettingsSingltoneTemlate<ServicesSettings>
{
    Q_OBJECT
public:
    explicit ServicesSettings(QObject* parent = nullptr);
    ~ServicesSettings() override;

    bool serviceUnsecStoreEnable() const;
    int serviceUnsecStorePort() const;
    QString serverAeTitle() const;
    bool associationFromAnyEnable() const;
    QString importAeTitle() const;
    bool setImportAeTitle(const QString& aeTitle, QSharedPointer<SqlConnection> connection);
    bool cutAccessionAndStudyIdToStandard() const;
    bool serviceUnsecMwlEnable() const;
    unsigned int serviceUnsecMwlPort() const;
    bool serviceUnsecUpsEnable() const;
    unsigned int serviceUnsecUpsPort() const;
    bool serviceSecStoreEnable() const;
    int serviceSecStorePort() const;
    bool serviceSecMwlEnable() const;
    unsigned int serviceSecMwlPort() const;
    bool serviceUnsecWadoEnable() const;
    unsigned int serviceUnsecWadoPort() const;
    // The most results one DICOMweb search answers (at least 1).
    int wadoMaxResults() const;
    // The most answers one C-FIND gives (at least 1).
    int findMaxResults() const;
    // 0 (the default) or less: the retrieve decode budget is derived from the
    // machine's memory.
    int retrieveDecodeBudgetMb() const;
    // The folder for files in transit: the stored one, or the default.
    QString tmpFolder() const;
    // The subfolder of tmpFolder() that this process keeps its files in
    // transit in, so that processes sharing the folder never meet on (or
    // clear) each other's files; tmpFolder() itself until start-up has
    // claimed one (see setWorkSubfolder).
    QString workFolder() const;
    // Names this process's subfolder of tmpFolder(); set once at start-up,
    // before any service runs.
    static void setWorkSubfolder(const QString& name);
    // workFolder(), made when missing: the default tmpFolder() as a private
    // folder of the server's user (it lies in the shared temporary root).
    // Empty, with `whyNot`, when it cannot be made.
    QString readyWorkFolder(QString& whyNot) const;
    // The folder used when none is stored: the application's name in the
    // system's temporary directory. That directory is shared with every
    // local user, so start-up keeps this folder private.
    static QString defaultTmpFolder();
    // The file that marks a folder as one the server made for files in
    // transit (start-up empties it); a folder holding it may be chosen.
    static QString temporaryFolderMarker();
    int freeDiskSpaceLimit() const;
    // How many connections without an association yet one DICOM port keeps
    // from one address and in all (a stored value below 1 gives the default).
    int unassociatedPerAddress() const;
    int unassociatedTotal() const;
    // How long a request waits for a database connection while all are in
    // use (0: it fails at once; a negative value gives the default).
    int databaseConnectionWaitMs() const;

    bool setServiceUnsecStoreEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setServiceUnsecStorePort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setServerAeTitle(const QString& aeTitle, QSharedPointer<SqlConnection> connection);
    bool setAssociationFromAnyEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setCutAccessionAndStudyIdToStandard(bool enable, QSharedPointer<SqlConnection> connection);
    bool setServiceUnsecMwlEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setServiceUnsecMwlPort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setServiceUnsecUpsEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setServiceUnsecUpsPort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setServiceSecStoreEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setServiceSecStorePort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setServiceSecMwlEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setServiceSecMwlPort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setServiceUnsecWadoEnable(bool enable, QSharedPointer<SqlConnection> connection);
    bool setServiceUnsecWadoPort(unsigned short port, QSharedPointer<SqlConnection> connection);
    bool setTmpFolder(const QString& folder, QSharedPointer<SqlConnection> connection);
    bool setFreeDiskSpaceLimit(int megabytes, QSharedPointer<SqlConnection> connection);
};
