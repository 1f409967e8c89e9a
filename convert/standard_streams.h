#pragma once

#include <QString>

namespace convert {

// Copies standard input, to its end, into a new file at path. False when stopDescriptor
// becomes readable first (a termination signal); throws Failure when it cannot read or write,
// and when standard input was empty: a pipe that delivers nothing is a fault upstream, not a
// blank document.
bool saveStandardInput(const QString &path, int stopDescriptor);

// Standard output kept for the PDF alone: from construction on, descriptor 1 writes to standard
// error, so that no message of ours, of Qt's or of an office lands among the PDF's bytes.
class PdfOutput
{
public:
    PdfOutput(); // throws Failure
    ~PdfOutput();
    PdfOutput(const PdfOutput &) = delete;
    PdfOutput &operator=(const PdfOutput &) = delete;

    // Writes the file to the real standard output; throws Failure (a reader that went away, a
    // full disk).
    void write(const QString &pdf);

private:
    int m_descriptor = -1;
};

} // namespace convert
