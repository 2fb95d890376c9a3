#pragma once

#include "http-server/ResponseData.h"

#include <QMap>
#include <QString>

namespace Http {
struct Request;
}

namespace Qido {

// What one search route asks: the level of its records, the levels whose
// query keys it reads, and whether its path names the study or the series.
struct SearchRoute
{
    enum Level { Study, Series, Instance };
    Level level;
    bool studyKeys;
    bool seriesKeys;
    bool instanceKeys;
    bool studyInPath;
    bool seriesInPath;
};

// Runs one search and answers DICOM JSON (or multipart DICOM XML when the
// Accept header asks for it); 204 without a body when nothing matches.
Http::ResponseData search(const Http::Request& request, const QMap<QString, QString>& params,
                          const SearchRoute& route);

} // namespace Qido
