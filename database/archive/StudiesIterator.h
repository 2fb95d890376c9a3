#pragma once

#include "database/archive/DicomValuesHolder.h"
#include "database/archive/IDBIterator.h"
#include "database/archive/Study.h"

class ColumnIndex;

// The studies matching a C-FIND identifier at study level, each with its
// series count, instance count and modalities. Studies without series are not
// returned.
class StudiesIterator : public IDBIterator<Study>
{
public:
    explicit StudiesIterator(const DicomValuesHolder& keys);
    ~StudiesIterator() override;

    void init() override;
    Study* next() override;

private:
    DicomValuesHolder m_keys;
    ColumnIndex* m_columns = nullptr;
};
