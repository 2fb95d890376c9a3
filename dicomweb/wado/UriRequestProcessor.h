#pragma once

#include "dicomweb/wado/WadoResources.h"

namespace Wado {

// WADO-URI: one stored object by its three UIDs, as the stored file, the
// encapsulated PDF document, or a rendered picture.
class UriRequestProcessor
{
public:
    static Http::ResponseData retriveInstances(const Http::Request& request, const PathParameters& params);
};

} // namespace Wado
