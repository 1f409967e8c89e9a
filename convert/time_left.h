#pragma once

#include <QtGlobal>

#include <deque>

namespace convert {

// The time a run still needs, from the pace of the documents that ended last: a batch whose
// cheap documents came first is not promised the cheap pace for its dear ones.
class TimeLeft
{
public:
    // recent: how many of the last documents' end times set the pace.
    explicit TimeLeft(int recent);

    void documentEnded(qint64 atMilliseconds);
    // Milliseconds for `remaining` documents, seen at `now`; -1 until two documents have ended.
    qint64 estimate(int remaining, qint64 now) const;

private:
    const std::size_t m_recent;
    std::deque<qint64> m_ends;
};

} // namespace convert
