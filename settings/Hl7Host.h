/*
 * Declares Hl7Host, a value describing one HL7 link: its framing bytes, encoding, peer address and
 * port, connection role and in/out flags per message type. All values are fixed by the constructor
 * and read through getters that return copies. There is no setter, so a changed link is a new
 * Hl7Host, compared with the old one through operator!=.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The two bytes that close an HL7 frame when nothing else is configured.
extern const QByteArray DEFAULT_END_SEQUENCE;

// One configured HL7 v2 link. Plain value, copied freely.
class Hl7Host
{
public:
    // The values are explicit, so each role keeps its number if members are reordered or added.
    enum Hl7HostConnectionType { NoConnection = 0, Client = 1, Server = 2 };

    // The arguments follow the field order, except timeoutSendCompleted, which comes last. An
    // empty endByte is replaced by DEFAULT_END_SEQUENCE.
    Hl7Host(int id, bool enabled, const QString& description, const QString& serviceIdentifier,
            const QStringList& externalClientsIdentificators, const QString& encoding,
            const QString& unicodeInterpritation, char startByte, const QByteArray& endByte, char segmentSeparator,
            const QString& hl7Version, Hl7HostConnectionType connectionType, const QString& hostIp,
            unsigned short port, bool inAdt, bool inOmg, bool inOmi, bool inOrm, bool inOru, bool inSiu, bool outOmg,
            bool outOmi, bool outOru, int timeoutSendCompleted);

    int id() const { return m_id; }
    bool enabled() const { return m_enabled; }
    QString description() const { return m_description; }
    QString serviceIdentifier() const { return m_serviceIdentifier; }
    QStringList externalClientsIdentificators() const { return m_externalClientsIdentificators; }
    QString encoding() const { return m_encoding; }
    QString unicodeInterpritation() const { return m_unicodeInterpritation; }
    char startByte() const { return m_startByte; }
    // Never empty after construction; see the constructor.
    QByteArray endByte() const { return m_endByte; }
    char segmentSeparator() const { return m_segmentSeparator; }
    QString hl7Version() const { return m_hl7Version; }
    Hl7HostConnectionType connectionType() const { return m_connectionType; }
    QString hostIp() const { return m_hostIp; }
    unsigned short port() const { return m_port; }
    int timeoutSendCompleted() const { return m_timeoutSendCompleted; }
    bool inAdt() const { return m_inAdt; }
    bool inOmg() const { return m_inOmg; }
    bool inOmi() const { return m_inOmi; }
    bool inOrm() const { return m_inOrm; }
    bool inOru() const { return m_inOru; }
    bool inSiu() const { return m_inSiu; }
    bool outOmg() const { return m_outOmg; }
    bool outOmi() const { return m_outOmi; }
    bool outOru() const { return m_outOru; }

    // Any field but `enabled` differs: the HL7 manager starts and stops a
    // worker on that flag alone and rebuilds it only on other changes.
    bool operator!=(const Hl7Host& other) const;

private:
    int m_id;
    // Left out of operator!=.
    bool m_enabled;
    QString m_description;
    QString m_serviceIdentifier;
    QStringList m_externalClientsIdentificators;
    QString m_encoding;
    QString m_unicodeInterpritation;
    char m_startByte;
    // Several bytes long, unlike the single start byte.
    QByteArray m_endByte;
    char m_segmentSeparator;
    QString m_hl7Version;
    Hl7HostConnectionType m_connectionType;
    QString m_hostIp;
    // unsigned short holds 0 to 65535, which covers every TCP port number.
    unsigned short m_port;
    int m_timeoutSendCompleted;
    // The in and out flags are independent booleans with no default; each must be passed to the
    // constructor.
    bool m_inAdt;
    bool m_inOmg;
    bool m_inOmi;
    bool m_inOrm;
    bool m_inOru;
    bool m_inSiu;
    bool m_outOmg;
    bool m_outOmi;
    bool m_outOru;
};
