/*
 * Builds the conversion pipeline with loading first, because the representation change reads the
 * fileFormat that loading stores.
 */
#include "dicomweb/convert/ConvertObjectOperationHandler.h"

#include "dicomweb/convert/ChangeObjectRepresentationCommand.h"
#include "dicomweb/convert/LoadObjectCommand.h"

ConvertObjectOperationHandler::ConvertObjectOperationHandler()
{
    addCommand(std::make_unique<LoadObjectCommand>());
    addCommand(std::make_unique<ChangeObjectRepresentationCommand>());
}
