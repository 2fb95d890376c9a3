/*
 * Defines the two shared presets: handled-only and failed-only command results.
 */
#include "core/pipeline/CommandResult.h"

const CommandResult CommandResult::Handled = CommandResult(true, false);
const CommandResult CommandResult::Failed = CommandResult(false, true);
