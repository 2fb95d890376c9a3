#include "dicom/query/FindCallbackData.h"

FindCallbackData::~FindCallbackData()
{
    qDeleteAll(studies);
    // A series frees its study, an instance its series and that study.
    qDeleteAll(series);
    qDeleteAll(objects);
}
