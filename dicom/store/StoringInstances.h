#pragma once

#include <QSet>
#include <memory>
#include <QString>

#include <condition_variable>
#include <mutex>

// The SOP Instance UIDs that a store run is filing right now. Two copies of
// one instance arriving at once on two associations would both look new,
// both be filed under the same path and both get a row; a claim makes the
// second wait until the first run is over, so that it finds the instance in
// the archive and follows the duplicate rule.
//
// s_mutex guards s_claimed; s_released wakes the runs waiting for a UID.
class StoringInstances
{
public:
    // Waits until no other run holds the UID, then holds it until the last
    // copy of the returned pointer is gone.
    static std::shared_ptr<void> claim(const QString& sopInstanceUid);

private:
    static void release(const QString& sopInstanceUid);

    static std::mutex s_mutex;
    static std::condition_variable s_released;
    static QSet<QString> s_claimed;
};
