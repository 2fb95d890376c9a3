#pragma once

// How one link shares its connections to the peer among the status messages
// that are due, asked message by message in the order they should leave.
// Each connection carries one unanswered message at most. Messages of orders
// that already went unanswered (no answer in time, or the connection lost
// meanwhile) never take the last connection the cap allows: it is kept for
// orders whose messages were answered or never tried, so that a peer that
// leaves some orders unanswered cannot hold up the others; with a cap of one
// they share the one connection as before.
// A plain value: the worker makes one per pass over its queue.
class Hl7Lanes
{
public:
    // `busy` connections carry a message, `idle` carry none, `opening` are
    // being opened; `cap` is the most the link may have at once.
    Hl7Lanes(int cap, int busy, int idle, int opening);

    enum class Use {
        Send,   // goes now on an idle connection
        Later,  // goes on a connection being opened, or one still to open
        Skip,   // waits for a later pass
    };
    Use take(bool unansweredBefore);
    // A message given an idle connection that could not go after all (the
    // row was claimed elsewhere): the connection is free again.
    void giveBack();
    // How many more connections the messages marked Later need.
    int toOpen() const { return m_toOpen; }

private:
    int m_cap;
    int m_busy;
    int m_idle;
    int m_opening;
    int m_toOpen = 0;
};
