/*
 * Sorts a file-name wildcard once into take-everything, a plain suffix after a leading '*', or a
 * general glob, so each name is checked with the cheapest test that fits.
 */
#include "folderwalk/wildcard.h"

namespace folderwalk {

namespace {
// Any '*' or '?' left after the leading star sends the pattern to the general glob, as with
// "*.o?t".
bool hasWildcard(QStringView text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

// Iterative glob match with single-star backtracking: linear for the patterns people
// type, and no recursion on long names.
bool globMatch(QStringView pattern, QStringView name)
{
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    // Worked: pattern "a*c" against "abxc": 'a' matches, the star records its place, then 'c'
    // fails on 'b' and on 'x', each failure retrying one name character later, until 'c' meets the
    // last character and the whole pattern is used.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size()
                   && (pattern[p] == QLatin1Char('?') || pattern[p] == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}
} // namespace

WildcardPattern::WildcardPattern(const QString &pattern)
{
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
        m_kind = Kind::Everything;
    } else if (pattern.startsWith(QLatin1Char('*')) && !hasWildcard(QStringView(pattern).mid(1))) {
        m_kind = Kind::Suffix;
        m_text = pattern.mid(1).toCaseFolded();
    } else {
        m_kind = Kind::General;
        m_text = pattern.toCaseFolded();
    }
}

bool WildcardPattern::matches(const QString &name) const
{
    switch (m_kind) {
    case Kind::Everything:
        return true;
    case Kind::Suffix:
        return name.endsWith(m_text, Qt::CaseInsensitive);
    case Kind::General:
        break;
    }
    return globMatch(m_text, name);
}

} // namespace folderwalk
