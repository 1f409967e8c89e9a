#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace convert {

// A mistake in what the user gave, in the user's words; main prints it with the hint to
// --help and ends with the usage status.
struct UsageError
{
    QString message;
};

// What a parser of user input gives back: the value it read, or the usage error that stopped
// it. Parsers decide no exit status and print nothing.
template<typename T>
class Parsed
{
public:
    Parsed(T value)
        : m_value(std::move(value))
    {
    }
    Parsed(UsageError error)
        : m_error(std::move(error.message))
    {
    }

    explicit operator bool() const { return m_value.has_value(); }
    const T &operator*() const { return *m_value; }
    T &operator*() { return *m_value; }
    const T *operator->() const { return &*m_value; }
    T *operator->() { return &*m_value; }
    // The usage error's message; empty when there is a value.
    const QString &error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

} // namespace convert
