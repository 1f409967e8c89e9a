#pragma once

#include <QString>

namespace folderwalk {

// A file-name wildcard ('*' any run, '?' one character) matched the way the Windows
// file system matches them: ignoring case, and with "*.*" (or "*") taking every name,
// dotted or not. Built once per listing, so matching a name costs no allocation.
class WildcardPattern
{
public:
    explicit WildcardPattern(const QString &pattern);

    bool matches(const QString &name) const;

private:
    enum class Kind { Everything, Suffix, General };

    Kind m_kind = Kind::General;
    // Case-folded: the suffix after the leading '*' for Suffix, the whole pattern for General.
    QString m_text;
};

} // namespace folderwalk
