/*
 * Builds the shared constants, each from a default result with one flag set.
 */
#include "http-server/Middleware.h"

namespace Http {

const MiddlewareResult MiddlewareResult::Aborted = MiddlewareResult().aborted();
const MiddlewareResult MiddlewareResult::Handled = MiddlewareResult().handled();

} // namespace Http
