#include "dicomweb/MetadataWriter.h"

#include "core/Log.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <sstream>

void MetadataWriter::getMetadataInJSon(const QVector<DcmDataset*>& datasets, QByteArray& out)
{
    QByteArray text;
    bool first = true;
    for (DcmDataset* dataset : datasets) {
        DcmJsonFormatPretty format(OFTrue);
        std::ostringstream stream;
        const OFCondition written = dataset->writeJson(stream, format);
        if (written.bad()) {
            Log::error(QStringLiteral("void MetadataWriter::getMetadataInJSon(const QVector<DcmDataset*>&, "
                                      "QByteArray&) DataSet converting error: ")
                           + QString::fromLatin1(written.text()),
                       LogRanks::root, -1);
            break;
        }
        if (!first)
            text += ",\n";
        first = false;
        // The toolkit writes a data set's members without the braces of
        // their object.
        text += "{\n";
        text += QByteArray::fromStdString(stream.str());
        text += "\n}";
    }
    out = "[" + text + "]";
}
