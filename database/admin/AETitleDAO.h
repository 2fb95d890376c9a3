#pragma once

#include "core/AETitle.h"

#include <QSharedPointer>
#include <QVector>

// Rows of AE_TITLES: the known remote application entities. Each call runs one
// statement on a pooled connection of its own.
class AETitleDAO
{
public:
    // Appends the titles of one type in ascending ID order.
    static bool getAETitles(QVector<QSharedPointer<AETitle>>& titles, AETitleType type);
    // The record's ID is not used; `id` receives the new row's ID.
    static bool insertAETitle(const AETitle& title, int& id);
    static bool updateAETitle(const AETitle& title);
    // Only the record's ID is used.
    static bool removeAETitle(const AETitle& title);
};
