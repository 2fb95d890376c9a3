#pragma once

#include "core/AETitle.h"

#include <QSharedPointer>
#include <QString>

namespace Dicom {

enum class CallerKind {
    None,       // no record: admitted only when unknown callers are accepted
    Upstream,   // the upstream archive at its configured address, while it is enabled
    Import,     // the importer's AE title, from a loopback address only
    Configured, // a DICOM peer of the AE-title cache at this address
};

struct KnownCaller
{
    CallerKind kind = CallerKind::None;
    QSharedPointer<AETitle> record;
};

// Finds the record of a calling AE title arriving from a host (the numeric
// address the toolkit reports). Comparisons are exact and case-sensitive;
// the first match wins in the order of CallerKind.
KnownCaller findCaller(const QString& callingAeTitle, const QString& callingHost);

// The importer's record: store right only.
AETitle importAeTitleRecord();

} // namespace Dicom
