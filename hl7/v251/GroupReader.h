#pragma once

#include "hl7/model/Segment.h"

#include <memory>
#include <vector>

namespace hl7::v251 {

using SegmentList = std::vector<std::shared_ptr<Segment>>;

// What the group readers of the 2.5.1 message grammars share: each reader
// starts on its head segment, moves `position` past every segment it takes
// and stops on the first one it does not take.
namespace groups {

inline bool atEnd(const SegmentList& segments, int position)
{
    return position >= static_cast<int>(segments.size());
}

inline SegmentId idAt(const SegmentList& segments, int position) { return segments[position]->id(); }

template <typename T>
std::shared_ptr<T> take(const SegmentList& segments, int& position)
{
    return std::dynamic_pointer_cast<T>(segments[position++]);
}

// A head segment followed by any number of one other kind.
template <typename Head>
bool readSimple(const SegmentList& segments, int& position, std::shared_ptr<Head>& head, SegmentId follower,
                SegmentList& followers)
{
    head = take<Head>(segments, position);
    while (!atEnd(segments, position) && idAt(segments, position) == follower)
        followers.push_back(segments[position++]);
    return head != nullptr;
}

template <typename Group>
auto observationsOf(const std::vector<Group>& groups)
{
    std::vector<decltype(Group::obx)> list;
    for (const Group& group : groups)
        list.push_back(group.obx);
    return list;
}

// Reads a nested group at its head into a list; false when it fails.
template <typename Group>
bool readInto(std::vector<Group>& list, const SegmentList& segments, int& position)
{
    Group group;
    if (!group.parse(position, segments))
        return false;
    list.push_back(std::move(group));
    return true;
}

inline void append(SegmentList& list, const SegmentList& more) { list.insert(list.end(), more.begin(), more.end()); }

// Fills the error record for a refusal where reading stopped: the 1-based
// sequence of that segment, or one past the last when the list ran out.
bool refuse(ErrorInfo& error, const SegmentList& segments, int position);
} // namespace groups
} // namespace hl7::v251
