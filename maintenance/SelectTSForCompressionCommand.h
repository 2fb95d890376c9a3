#pragma once

#include "core/pipeline/Command.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

// "archiving/compression/level": 0 (and anything outside 1 to 9) keeps every
// file as it is; 1 to 9 choose a target by the class of the current syntax.
enum CompressionLevel {
    NoCompression = 0,
    DeflateOrLossyJpeg = 1,
    Rle = 2,
    Deflate = 3,
    LosslessJpeg = 4,
    LossyJpeg = 5,
    JpegLsLossless = 6,
    JpegLsNearLossless = 7,
    Jpeg2000Lossless = 8,
    Jpeg2000 = 9,
};

// Classes of transfer syntaxes as far as recompression cares.
enum TSType {
    OtherTS = 0, // JPEG-LS and JPEG 2000: never converted
    UncompressedTS = 1,
    RleTS = 2,
    DeflatedTS = 3,
    LosslessJpegTS = 4,
    LossyJpegTS = 5,
    VideoTS = 9, // never converted
};

TSType getTSType(E_TransferSyntax syntax);
// The syntax a file in `current` is converted to at `level`; `current` when
// the file is to stay as it is.
E_TransferSyntax getSyntaxForConverting(E_TransferSyntax current, CompressionLevel level);

// Chooses the compression target for the loaded file; answers handled (the
// run ends with success, the file untouched) when the level keeps the file.
class SelectTSForCompressionCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;
};
