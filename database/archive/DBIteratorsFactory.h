#pragma once

#include "database/archive/DicomValuesHolder.h"

class DicomObjectsIterator;
class StudiesIterator;

// New iterators; nothing runs until init(). The caller owns the iterator.
class DBIteratorsFactory
{
public:
    static DicomObjectsIterator* createDicomObjectIterator(int seriesId);
    static StudiesIterator* createStudyIterator(const DicomValuesHolder& keys);
};
