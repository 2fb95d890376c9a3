#pragma once

#include <QByteArray>
#include <QVector>

class DcmDataset;
class QString;
class Study;

namespace Qido {

// The DICOM JSON of a search answer: one compact array, one object per data
// set, with the values and value forms the toolkit's own writer gives them.
// The common values (text without padding, plain integers, US numbers,
// sequences) are written here directly; any other element is handed to the
// toolkit. A data set that cannot be written ends the array there (logged);
// the array then holds the data sets written before it.
QByteArray searchAnswerJson(const QVector<DcmDataset*>& datasets);

// The same answer for studies found without included attributes, as the
// data sets of DcmDatasetParser::fillResponseDataset would give it, written
// from the records: a study whose values are all plain ASCII text without a
// data set, any other through one.
QByteArray studySearchAnswerJson(const QVector<Study*>& studies, const QString& baseUrl);

} // namespace Qido
