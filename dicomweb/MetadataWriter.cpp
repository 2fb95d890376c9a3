#include "dicomweb/MetadataWriter.h"

#include "core/Log.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <sstream>

void MetadataWriter::getMetadataInJSon(const QVector<DcmDataset*>& datasets, QByteArray& out)
{
    // One stream and one format for the whole array: a search answers up to
    // hundreds of small data sets, and a stream for each was built, copied
    // out twice and torn down again.
    DcmJsonFormatPretty format(OFTrue);
    std::ostringstream stream;
    stream << '[';
    bool first = true;
    for (DcmDataset* dataset : datasets) {
        const std::streampos end = stream.tellp();
        // The toolkit writes a data set's members without the braces of
        // their object.
        stream << (first ? "{\n" : ",\n{\n");
        const OFCondition written = dataset->writeJson(stream, format);
        if (written.bad()) {
            Log::error(QStringLiteral("void MetadataWriter::getMetadataInJSon(const QVector<DcmDataset*>&, "
                                      "QByteArray&) DataSet converting error: ")
                           + QString::fromLatin1(written.text()),
                       LogRanks::root, -1);
            // The array keeps the data sets written before this one.
            stream.seekp(end);
            break;
        }
        stream << "\n}";
        first = false;
    }
    std::string text = stream.str();
    // A data set that failed leaves its partial text behind the put position.
    text.resize(size_t(stream.tellp()));
    text += ']';
    out = QByteArray(text.data(), int(text.size()));
}
