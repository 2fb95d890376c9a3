#pragma once

#include "database/archive/DicomObject.h"
#include "database/archive/IDBIterator.h"
#include "database/archive/KeysDicom.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include <QSharedPointer>
#include <QVector>

#include <memory>

// The matches of one C-FIND question: the local study iterator of the C-FIND
// provider and the records collected from the upstream archive (or put there
// by the caller). Owns every record in its lists, with their parent records;
// used by one thread only.
struct FindCallbackData
{
    FindCallbackData() = default;
    ~FindCallbackData();
    FindCallbackData(const FindCallbackData&) = delete;
    FindCallbackData& operator=(const FindCallbackData&) = delete;

    std::unique_ptr<IDBIterator<Study>> studiesIterator;
    QVector<Study*> studies;
    QVector<Series*> series;
    QVector<DicomObject*> objects;
    QSharedPointer<Study> study;
    QueryRetrieveLevels level = UnknownLevel;
    int studiesCount = 0;
};
