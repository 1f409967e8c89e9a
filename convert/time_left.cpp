#include "convert/time_left.h"

#include <algorithm>

namespace convert {

TimeLeft::TimeLeft(int recent)
    : m_recent(std::size_t(std::max(2, recent)))
{
}

void TimeLeft::documentEnded(qint64 atMilliseconds)
{
    m_ends.push_back(atMilliseconds);
    if (m_ends.size() > m_recent)
        m_ends.pop_front();
}

qint64 TimeLeft::estimate(int remaining, qint64 now) const
{
    if (m_ends.size() < 2)
        return -1;
    // The first end time only marks the start: the offices' own start lies before it.
    const qint64 intervals = qint64(m_ends.size()) - 1;
    qint64 perDocument = (m_ends.back() - m_ends.front()) / intervals;
    // A document that takes longer than the pace so far slows the pace while it runs.
    perDocument = std::max(perDocument, (now - m_ends.front()) / (intervals + 1));
    return perDocument * remaining;
}

} // namespace convert
