#pragma once

#include "http-server/Request.h"
#include "http-server/ResponseData.h"

#include <QMap>
#include <QString>

// The WADO-RS resources that exist at study, series and instance level
// alike; the route classes differ only in the level they pass.
namespace Wado {

using PathParameters = QMap<QString, QString>;

enum class Level { Study, Series, Instance };

Http::ResponseData retrieve(const Http::Request& request, const PathParameters& params, Level level,
                            const QString& logPrefix);
Http::ResponseData metadata(const Http::Request& request, const PathParameters& params, Level level);
Http::ResponseData rendered(const Http::Request& request, const PathParameters& params, Level level);
Http::ResponseData thumbnail(const Http::Request& request, const PathParameters& params, Level level);

extern const QString studyParamUid;
extern const QString seriesParamUid;
extern const QString instanceParamUid;
extern const QString frameParamUid;
extern const QString tagParamUid;

} // namespace Wado
