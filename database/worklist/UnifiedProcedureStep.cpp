/*
 * Looks up, in a fixed table of three target states, the single state a unified procedure step
 * must hold before it may enter the target.
 */
#include "database/worklist/UnifiedProcedureStep.h"

#include <utility>

QStringList UnifiedProcedureStep::getAllowedTransitionStatuses(const QString& target)
{
    // Target state, then the one state it may be reached from.
    static const std::pair<QString, QString> transitions[] = {
        {QStringLiteral("IN_PROGRESS"), QStringLiteral("SCHEDULED")},
        {QStringLiteral("COMPLETED"), QStringLiteral("IN_PROGRESS")},
        {QStringLiteral("CANCELED"), QStringLiteral("IN_PROGRESS")},
    };
    for (const auto& transition : transitions) {
        if (transition.first == target)
            return QStringList{transition.second};
    }
    // Unknown targets and SCHEDULED end here.
    return {};
}
