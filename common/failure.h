#pragma once

#include <QString>

#include <stdexcept>

namespace common {

// The one kind of failure that procedures report: a description for the user and,
// where the source has one, an error number (the file dialog's "buffer too small").
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &description, int number = 0)
        : std::runtime_error(description.toStdString())
        , m_description(description)
        , m_number(number)
    {
    }

    const QString &description() const { return m_description; }
    int number() const { return m_number; }

private:
    QString m_description;
    int m_number;
};

} // namespace common
