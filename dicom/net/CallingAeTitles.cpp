#include "dicom/net/CallingAeTitles.h"

#include "dicom/net/AETitlesCache.h"
#include "dicom/net/NetworkSettings.h"

#include <QHostAddress>

namespace Dicom {

AETitle importAeTitleRecord()
{
    return AETitle(-1, NetworkSettings::importAeTitle(), QStringLiteral("localhost"), 0, false, AETitle::RightStore,
                   DICOM_PEER, QString(), QString(), QString());
}

KnownCaller findCaller(const QString& callingAeTitle, const QString& callingHost)
{
    KnownCaller caller;
    // The upstream archive is let in only while it is enabled: a disabled
    // archive's AE title must not keep its unchecked access.
    if (NetworkSettings::regionalEnabled()) {
        const AETitle upstream = NetworkSettings::regionalAeTitle();
        if (upstream.address == callingHost && upstream.aeTitle == callingAeTitle) {
            caller.kind = CallerKind::Upstream;
            caller.record = QSharedPointer<AETitle>::create(upstream);
            return caller;
        }
    }
    // The importer runs on this machine; its title from anywhere else is just
    // a title that anyone could send.
    if (callingAeTitle == NetworkSettings::importAeTitle() && QHostAddress(callingHost).isLoopback()) {
        caller.kind = CallerKind::Import;
        caller.record = QSharedPointer<AETitle>::create(importAeTitleRecord());
        return caller;
    }
    caller.record = AETitlesCache::getInstance()->findAETitle(callingAeTitle, callingHost, DICOM_PEER);
    if (caller.record)
        caller.kind = CallerKind::Configured;
    return caller;
}

} // namespace Dicom
