#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <memory>

// The encoding parameters this server uses for each transfer syntax it
// converts into, in one table for every place that converts (retrieve,
// DICOMweb, maintenance), so that one syntax never comes out two ways.
namespace TargetRepresentation {

// The parameter for `target` (null for the native syntaxes, which need
// none); false when the server does not convert into `target`.
bool parameterFor(E_TransferSyntax target, std::unique_ptr<DcmRepresentationParameter>& parameter);

} // namespace TargetRepresentation
