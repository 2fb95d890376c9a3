#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"
#include "settings/Hl7Host.h"

#include <QList>

// The HL7 host links. Unlike the other groups it has no fixed keys: the row
// "hl7/host/hostIdStringList" lists the host ids, and each host keeps 23
// keys under "hl7/host/<id>/". A change never needs a restart; every save or
// removal reloads the group and emits changed(), which reconfigures the HL7
// manager's workers.
//
// Locks: the base's recursive mutex serialises loads and writes;
// m_hostsLock guards m_hosts and m_storedIdList, so readers on other threads
// always see a whole list.
class HL7Settings : public BaseSettings, public SettingsSingltoneTemlate<HL7Settings>
{
    Q_OBJECT
public:
    explicit HL7Settings(QObject* parent = nullptr);
    ~HL7Settings() override;

    bool loadSettings(QSharedPointer<SqlConnection> connection) override;
    bool needRestartOnChange() const override { return false; }

    bool saveHost(const Hl7Host& host, QSharedPointer<SqlConnection> connection);
    bool removeHost(int id, QSharedPointer<SqlConnection> connection);
    QList<Hl7Host> getHl7Hosts() const;
    int getHostCount() const;
    // 1 with no host, else the largest id plus 1. Callers that add hosts
    // serialise their requests, so two additions never get the same id.
    int getNewHostId() const;
    QHash<QString, QVariant> exportSettingsMap();

    // Limits shared by every link's connections: "hl7/connection_idle_timeout"
    // (seconds without a byte before an accepted connection is closed,
    // default 600) and "hl7/max_frame_size" (bytes, default 16 MiB).
    int connectionIdleTimeoutSeconds() const { return m_idleTimeoutSeconds.load(); }
    qint64 maxFrameSize() const { return m_maxFrameSize.load(); }
    // The status message queue: "hl7/first_resend_delay" (seconds before an
    // unanswered or refused message goes again the first time, doubled per
    // attempt up to 600; default 5) and "hl7/queue_wait_warning" (seconds a
    // message may wait before the log says so, once; default 600).
    int firstResendDelaySeconds() const { return m_firstResendDelaySeconds.load(); }
    // "hl7/answer_timeout": seconds the peer has to acknowledge a status
    // message before it counts as unanswered (default 30, at most 3600).
    int answerTimeoutSeconds() const { return m_answerTimeoutSeconds.load(); }
    int queueWaitWarningSeconds() const { return m_queueWaitWarningSeconds.load(); }
    // "hl7/client_link_connections": the most connections a client link keeps
    // to its peer, so that an unanswered message holds up only its own order
    // (default 4, at most 16).
    static constexpr int maxClientLinkConnections = 16;
    int clientLinkConnections() const { return m_clientLinkConnections.load(); }

    // The 23 per-host keys of a host, in their fixed order.
    static QStringList hostKeys(int id);
    // The values of a host in the forms they are written, in key order.
    static QList<QVariant> hostValues(const Hl7Host& host);

private:
    mutable std::shared_mutex m_hostsLock;
    QString m_storedIdList;
    QList<Hl7Host> m_hosts;
    std::atomic<int> m_idleTimeoutSeconds{600};
    std::atomic<qint64> m_maxFrameSize{16 * 1024 * 1024};
    std::atomic<int> m_firstResendDelaySeconds{5};
    std::atomic<int> m_answerTimeoutSeconds{30};
    std::atomic<int> m_queueWaitWarningSeconds{600};
    std::atomic<int> m_clientLinkConnections{4};
};
