#pragma once

#include "database/archive/DicomObject.h"
#include "database/archive/IDBIterator.h"

class ColumnIndex;

// The instances of one series, each with its own series, study and storage
// device records, so that the file of every instance can be located.
class DicomObjectsIterator : public IDBIterator<DicomObject>
{
public:
    explicit DicomObjectsIterator(int seriesId);
    ~DicomObjectsIterator() override;

    void init() override;
    DicomObject* next() override;

private:
    int m_seriesId;
    ColumnIndex* m_columns = nullptr;
};
