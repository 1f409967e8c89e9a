#pragma once

#include "common/failure.h"
#include "engine/office_bridge.h"
#include "office/office_confinement.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace convert {

class ProfileTemplate;

// Thrown by a converter when the office would not load the document: it wrote nothing.
class DocumentNotLoaded : public common::Failure
{
public:
    using common::Failure::Failure;
};

// Thrown by the check of a PDF before it is delivered: the PDF is dropped, nothing is delivered.
class DocumentRefused : public common::Failure
{
public:
    using common::Failure::Failure;
};

// What a worker of the run needs from its office: one document at a time, each written
// to the PDF path it is given. Every call throws Failure when it fails.
class DocumentConverter
{
public:
    virtual ~DocumentConverter() = default;

    // Makes sure the office runs; returns its process group (0 when there is none to stop).
    virtual qint64 prepare() = 0;
    // Loads source and writes its PDF to the path that pdfPath gives; pdfPath is asked before
    // the office starts on the document. beforeDelivery, when given, gets the PDF as the office
    // wrote it, before it is put at that path; what it throws fails the document.
    virtual void convert(const QString &source, const std::function<QString()> &pdfPath,
                         const std::function<void(const QString &pdf)> &beforeDelivery = {}) = 0;
    // When work on the next document began (its link scan): its time limit counts from then.
    virtual void setDocumentStart(std::chrono::steady_clock::time_point) {}
    // Ends the office; the next prepare() starts a new one.
    virtual void restart() = 0;
    // Ends the office after the worker's last document.
    virtual void finish() { restart(); }
    // The memory that the office holds in RAM, in bytes; none when it cannot be told.
    virtual std::optional<quint64> officeMemory() const { return std::nullopt; }
};

// A converter on a private headless LibreOffice of its own, with its own temporary profile
// started from the template. callLimit: how long an office call may go before the office
// counts as hung; chosenPdfOptions: entries that set or override the default PDF options;
// confinement: what the office may reach; documentLimit: how long one document may keep it busy;
// embeddedFonts: whether the office loads the fonts that documents carry.
std::unique_ptr<DocumentConverter>
makeOfficeConverter(std::chrono::milliseconds callLimit, const ProfileTemplate &profileTemplate,
                    const engine::FilterData &chosenPdfOptions, const office::OfficeConfinement &confinement = {},
                    std::chrono::milliseconds documentLimit = std::chrono::minutes(30), bool embeddedFonts = true);

} // namespace convert
