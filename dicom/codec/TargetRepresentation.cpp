/*
 * Maps each transfer syntax the server encodes into to a newly allocated DCMTK representation
 * parameter. The pointer stays empty for the uncompressed syntaxes, and syntaxes outside the table
 * return false.
 */
#include "dicom/codec/TargetRepresentation.h"

#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djrparam.h>

namespace TargetRepresentation {

bool parameterFor(E_TransferSyntax target, std::unique_ptr<DcmRepresentationParameter>& parameter)
{
    // Cleared first, so neither a false return nor a native syntax leaves the caller's previous
    // parameter in place.
    parameter.reset();
    switch (target) {
    case EXS_LittleEndianImplicit:
    case EXS_LittleEndianExplicit:
    case EXS_BigEndianExplicit:
    case EXS_DeflatedLittleEndianExplicit:
        return true;
    // Extended (processes 2 and 4) keeps the 12-bit samples that baseline
    // cannot hold; its encoder takes 8 or 12 bits from Bits Stored.
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess2_4:
    case EXS_JPEGProcess10_12:
        // All three lossy JPEG processes use quality 90.
        parameter = std::make_unique<DJ_RPLossy>(90);
        return true;
    case EXS_JPEGProcess14:
    case EXS_JPEGProcess14SV1:
        // Predictor 6 with point transform 0, so no low bits are dropped.
        parameter = std::make_unique<DJ_RPLossless>(6, 0);
        return true;
    case EXS_RLELossless:
        parameter = std::make_unique<DcmRLERepresentationParameter>();
        return true;
    case EXS_JPEGLSLossless:
        // Both JPEG-LS syntaxes pass a deviation of 2; the flag chooses the lossless or
        // near-lossless process.
        parameter = std::make_unique<DJLSRepresentationParameter>(2, OFTrue);
        return true;
    case EXS_JPEGLSLossy:
        parameter = std::make_unique<DJLSRepresentationParameter>(2, OFFalse);
        return true;
    case EXS_JPEG2000LosslessOnly:
        parameter = std::make_unique<DJ2KRepresenatationParameter>(0, true);
        return true;
    case EXS_JPEG2000:
        parameter = std::make_unique<DJ2KRepresenatationParameter>(0, false);
        return true;
    // Any syntax not listed above yields false with an empty pointer.
    default:
        return false;
    }
}

} // namespace TargetRepresentation
