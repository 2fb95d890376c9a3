#pragma once

// What a command tells the pipeline: go on (neither flag), stop with success
// (handled), or stop and roll back (failed). Handled wins over failed.
class CommandResult
{
public:
    CommandResult() = default;
    CommandResult(bool handled, bool failed) : m_handled(handled), m_failed(failed) {}

    CommandResult handled() const { return CommandResult(true, m_failed); }
    CommandResult failed() const { return CommandResult(m_handled, true); }
    bool isHandled() const { return m_handled; }
    bool isFailed() const { return m_failed; }

    static const CommandResult Handled;
    static const CommandResult Failed;

private:
    bool m_handled = false;
    bool m_failed = false;
};
