/*
 * Holds a fixed list of twelve transfer syntax UIDs and maps between them and the toolkit's
 * display names. "As it is" stands for any UID outside the list. The list never changes after the
 * function-local singleton is built.
 */
#include "dicom/net/DicomTransferSyntaxCache.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

const QString asItIsTransferSyntax = QStringLiteral("As it is");

DicomTransferSyntaxCache* DicomTransferSyntaxCache::getInstance()
{
    // A function-local static, so it is built on first call and its initialisation is thread-safe
    // under C++11.
    static DicomTransferSyntaxCache instance;
    return &instance;
}

DicomTransferSyntaxCache::DicomTransferSyntaxCache()
    // JPEG Extended follows Baseline: the one lossy JPEG that keeps 12-bit
    // samples, so a client asking for lossy JPEG of a CT is not refused.
    : m_syntaxes{QStringLiteral("1.2.840.10008.1.2"),      QStringLiteral("1.2.840.10008.1.2.1"),
                 QStringLiteral("1.2.840.10008.1.2.2"),    QStringLiteral("1.2.840.10008.1.2.1.99"),
                 QStringLiteral("1.2.840.10008.1.2.4.50"), QStringLiteral("1.2.840.10008.1.2.4.51"),
                 QStringLiteral("1.2.840.10008.1.2.4.70"), QStringLiteral("1.2.840.10008.1.2.4.80"),
                 QStringLiteral("1.2.840.10008.1.2.4.81"), QStringLiteral("1.2.840.10008.1.2.4.90"),
                 QStringLiteral("1.2.840.10008.1.2.4.91"), QStringLiteral("1.2.840.10008.1.2.5")}
{
}

QString DicomTransferSyntaxCache::getTransferSyntaxName(const QString& uid) const
{
    // Only listed UIDs get a toolkit name; any other UID, known to the toolkit or not, maps to "As
    // it is".
    if (!m_syntaxes.contains(uid))
        return asItIsTransferSyntax;
    const DcmXfer xfer(uid.toLocal8Bit().constData());
    return QString::fromLatin1(xfer.getXferName());
}

QString DicomTransferSyntaxCache::getTransferSyntaxUID(const QString& nameOrUid) const
{
    if (nameOrUid.isEmpty())
        return QString();
    // DcmXfer accepts a UID or a display name, so either form of input resolves; unknown text
    // gives EXS_Unknown.
    const DcmXfer xfer(nameOrUid.toLocal8Bit().constData());
    if (xfer.getXfer() == EXS_Unknown)
        return QString();
    const QString uid = QString::fromLatin1(xfer.getXferID());
    // A syntax known to the toolkit but absent from m_syntaxes still yields an empty string.
    return m_syntaxes.contains(uid) ? uid : QString();
}

QVector<QString> DicomTransferSyntaxCache::getAvailableSyntaxes() const
{
    return m_syntaxes;
}

QJsonArray DicomTransferSyntaxCache::getAvailableSyntaxesInJson() const
{
    QJsonArray names;
    // "As it is" comes first, so the array holds one entry more than m_syntaxes: 13 for the 12
    // UIDs.
    names.append(asItIsTransferSyntax);
    for (const QString& uid : m_syntaxes)
        names.append(getTransferSyntaxName(uid));
    return names;
}
