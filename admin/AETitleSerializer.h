#pragma once

#include "core/AETitle.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// The JSON form of an AE title in the administration API.
namespace AETitleSerializer {

QJsonObject serialize(const AETitle& title);
// The record of a request body; `ok` false when the body is refused (no
// address, or a kind other than "dicom" or "wado"). A body without an id,
// or with 0, takes `id`.
AETitle parse(QJsonObject&& json, bool& ok, int id);
// The members a body must hold: "address", "type".
const QList<QString>& mandatoryFields();

} // namespace AETitleSerializer
