#include "app/DCMTKManager.h"

#include "dicom/codec/DJ2KDecoderRegistration.h"
#include "dicom/codec/DJ2KEncoderRegistration.h"

#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/oflog/oflog.h>

void DCMTKManager::registerCodecs()
{
    // Lossy JPEG of a monochrome image maps the range Bits Stored allows
    // onto the encoder's samples and says so in the modality rescale: an
    // unsigned 8- or 12-bit image keeps its values (within the lossy error),
    // any other keeps its modality values. The toolkit's default maps the
    // image's own minimum to 0 without a rescale, so every value moved.
    const OFBool scaleByImageMinMax = OFFalse;
    const OFBool rescaleInModalityLut = OFTrue;
    DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_never, OFTrue, 0, 0, 0, OFTrue, ESS_444, OFFalse, OFFalse,
                                          0, 0, 0.0, 0.0, 0, 0, 0, 0, scaleByImageMinMax, rescaleInModalityLut, OFFalse,
                                          OFFalse, OFTrue);
    DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation, EUC_never, EPC_default, OFFalse, OFFalse,
                                          OFFalse);
    DcmRLEEncoderRegistration::registerCodecs(OFFalse, 0, OFTrue, OFFalse);
    DcmRLEDecoderRegistration::registerCodecs(OFFalse, OFFalse);
    DJLSEncoderRegistration::registerCodecs(0, 0, 0, 0, OFFalse, 0, OFTrue, EJLSUC_never, OFFalse,
                                            DJLSCodecParameter::interleaveLine, OFTrue);
    DJLSDecoderRegistration::registerCodecs(EJLSUC_never, EJLSPC_restore, OFFalse, OFFalse);

    // JPEG 2000: our codec over OpenJPEG (the toolkit has none).
    DJ2KEncoderRegistration::registerCodecs(false, 64, 64, true, 0, true, EJ2KUC_never, false);
    DJ2KDecoderRegistration::registerCodecs(EJ2KUC_never, EJ2KPC_restore, false);

    {
        // Debian's toolkit has no compiled-in dictionary: reloading from the
        // built-in tables alone would leave it empty, so the external
        // dictionary files are loaded too.
        DcmDataDictionary& dictionary = dcmDataDict.wrlock();
        dictionary.reloadDictionaries(OFTrue, OFTrue);
        dcmDataDict.wrunlock();
    }
    // A peer may code a known element as UN in an explicit VR syntax (some
    // writers code every element so): it is read with the dictionary's VR,
    // or its UIDs and names would be taken as raw bytes.
    dcmEnableUnknownVRConversion.set(OFTrue);
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
}

void DCMTKManager::cleanupCodecs()
{
    DJDecoderRegistration::cleanup();
    DJEncoderRegistration::cleanup();
    DcmRLEEncoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    DJLSEncoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DJ2KEncoderRegistration::cleanup();
    DJ2KDecoderRegistration::cleanup();
    dcmDataDict.clear();
}
