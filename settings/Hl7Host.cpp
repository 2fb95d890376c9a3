/*
 * Builds and compares Hl7Host values. The constructor copies each argument into its field and puts
 * DEFAULT_END_SEQUENCE in place of an empty end sequence. operator!= compares the fields one by
 * one and skips the enabled flag, so a change of that flag alone reads as equal.
 */
#include "settings/Hl7Host.h"

// The length is given explicitly, so the array holds exactly these two bytes. A host built with an
// empty end sequence takes this value.
const QByteArray DEFAULT_END_SEQUENCE = QByteArray("\x1c\x0d", 2);

// The end sequence is the only argument rewritten. An empty QByteArray becomes
// DEFAULT_END_SEQUENCE, so a host built with an empty end sequence compares equal to one built
// with the default.
Hl7Host::Hl7Host(int id, bool enabled, const QString& description, const QString& serviceIdentifier,
                 const QStringList& externalClientsIdentificators, const QString& encoding,
                 const QString& unicodeInterpritation, char startByte, const QByteArray& endByte,
                 char segmentSeparator, const QString& hl7Version, Hl7HostConnectionType connectionType,
                 const QString& hostIp, unsigned short port, bool inAdt, bool inOmg, bool inOmi, bool inOrm,
                 bool inOru, bool inSiu, bool outOmg, bool outOmi, bool outOru, int timeoutSendCompleted)
    : m_id(id),
      m_enabled(enabled),
      m_description(description),
      m_serviceIdentifier(serviceIdentifier),
      m_externalClientsIdentificators(externalClientsIdentificators),
      m_encoding(encoding),
      m_unicodeInterpritation(unicodeInterpritation),
      m_startByte(startByte),
      m_endByte(endByte.isEmpty() ? DEFAULT_END_SEQUENCE : endByte),
      m_segmentSeparator(segmentSeparator),
      m_hl7Version(hl7Version),
      m_connectionType(connectionType),
      m_hostIp(hostIp),
      m_port(port),
      m_timeoutSendCompleted(timeoutSendCompleted),
      m_inAdt(inAdt),
      m_inOmg(inOmg),
      m_inOmi(inOmi),
      m_inOrm(inOrm),
      m_inOru(inOru),
      m_inSiu(inSiu),
      m_outOmg(outOmg),
      m_outOmi(outOmi),
      m_outOru(outOru)
{
}

// The check stops at the first field that differs. A field added to the class must be added here
// too, or a change to it alone will not make the manager rebuild the worker.
bool Hl7Host::operator!=(const Hl7Host& other) const
{
    return m_id != other.m_id || m_description != other.m_description
        || m_serviceIdentifier != other.m_serviceIdentifier
        || m_externalClientsIdentificators != other.m_externalClientsIdentificators
        || m_encoding != other.m_encoding || m_unicodeInterpritation != other.m_unicodeInterpritation
        || m_startByte != other.m_startByte || m_endByte != other.m_endByte
        || m_segmentSeparator != other.m_segmentSeparator || m_hl7Version != other.m_hl7Version
        || m_connectionType != other.m_connectionType || m_hostIp != other.m_hostIp || m_port != other.m_port
        || m_timeoutSendCompleted != other.m_timeoutSendCompleted || m_inAdt != other.m_inAdt
        || m_inOmg != other.m_inOmg || m_inOmi != other.m_inOmi || m_inOrm != other.m_inOrm
        || m_inOru != other.m_inOru || m_inSiu != other.m_inSiu || m_outOmg != other.m_outOmg
        || m_outOmi != other.m_outOmi || m_outOru != other.m_outOru;
}
