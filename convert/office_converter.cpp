#include "convert/document_converter.h"

#include "common/failure.h"
#include "common/file_io.h"
#include "common/folder_access.h"
#include "office/libreoffice_bridge.h"
#include "convert/pdf_options.h"
#include "convert/profile_template.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace convert {

namespace {

const QString kNotLoaded = QStringLiteral(
    "The office could not load the document (damaged, protected by a password, or not a document it reads).");
const QString kNoProfile = QStringLiteral("No temporary folder could be made for the office's profile: %1");
const QString kNoStaging = QStringLiteral("No temporary folder could be made for the office's PDFs: %1");
const QString kStagingRefused = QStringLiteral("The office could not write the PDF into the run's folder %1: %2 (%3)");
const QString kNotCopied = QStringLiteral("The PDF could not be written to %1: %2");
const QString kOutOfMemory = QStringLiteral(
    "The office ran out of memory: the document needs more than the memory limit of %1 MiB (--memory-limit).");
// An office that failed this close to its limit was refused memory: an allocation that does not
// fit is refused whole, so the office's peak stays short of the limit by up to its size.
constexpr quint64 kNearTheLimit = quint64(96) << 20;
// The office's PDF, in its own folder; one document at a time.
const QString kStagedName = QStringLiteral("document.pdf");
// Less free space than this in the run's folder explains a PDF the office could not store
// there: the office removes what it wrote of it, so the space is free again when asked.
constexpr qint64 kLeastFreeBytes = 16 * 1024 * 1024;

// Puts the whole file at target, a new file there as a copy would make it (moved where that
// comes to the same: a copy costs a new file's making, which is dear on some file systems);
// the reason, in the system's words, when it cannot, and then nothing of it is left.
QString placeStaged(const QString &source, const QString &target)
{
    const QByteArray made = QFile::encodeName(target);
    const int error = common::placeFile(QFile::encodeName(source).constData(), made.constData());
    if (error == 0)
        return QString();
    if (error != EEXIST)
        ::unlink(made.constData());
    return QString::fromLocal8Bit(std::strerror(error));
}
const QString kNoFontBlock = QStringLiteral("The office's profile could not be kept from loading documents' fonts: %1");
// Where the office writes the fonts that a document carries before it loads them. A file in
// its place leaves the office nowhere to put them: it then draws the text in other fonts.
const QString kEmbeddedFontsFolder = QStringLiteral("user/temp/embeddedfonts");

class OfficeConverter : public DocumentConverter
{
public:
    OfficeConverter(std::chrono::milliseconds callLimit, const ProfileTemplate &profileTemplate,
                    const engine::FilterData &chosenPdfOptions, const office::OfficeConfinement &confinement,
                    std::chrono::milliseconds documentLimit, bool embeddedFonts)
        : m_embeddedFonts(embeddedFonts)
        , m_pdfOptions(pdfExportOptionsWith(chosenPdfOptions))
        , m_profileTemplate(profileTemplate)
        , m_profile(QDir::temp().filePath(QStringLiteral("profile-XXXXXX")))
        , m_staging(QDir::temp().filePath(QStringLiteral("pdf-XXXXXX")))
        , m_documentLimit(documentLimit)
        , m_memoryLimit(confinement.memoryLimit)
        , m_profileInMemory(profileTemplate.isReady() && office::ownFoldersInMemory(confinement))
        , m_bridge(bridgeOptions(m_profile, callLimit, confinement, documentLimit,
                                 m_profileInMemory ? profileTemplate.folder() : QString(), embeddedFonts))
    {
        if (!m_staging.isValid())
            throw common::Failure(kNoStaging.arg(m_staging.errorString()));
    }

    ~OfficeConverter() override
    {
        shutdown();
        // A template is every later run's, whether it ignores documents' fonts or not.
        QFile::remove(QDir(m_profile.path()).filePath(kEmbeddedFontsFolder));
        if (m_bridge.profileMovedToDisk())
            m_profileTemplate.renew(m_profile.path());
        else
            m_profileTemplate.keep(m_profile.path());
    }

    qint64 prepare() override
    {
        // Made before the first office starts, on the worker's side rather than while the run
        // is set up: the profiles of several offices are copied at once. A profile made in
        // memory is copied by each office's start; the folder on disk then only stands in for
        // it, should the office not get a namespace of its own after all.
        if (!m_profileMade) {
            if (!m_profileInMemory)
                m_profileTemplate.seed(m_profile.path());
            if (!m_embeddedFonts)
                blockEmbeddedFonts();
            m_profileMade = true;
        }
        m_bridge.createServiceManager();
        return m_bridge.officeProcessGroup();
    }

    // The office writes the PDF into a folder of its own, and only then is it put at the path
    // it is meant for (moved or copied): an office never reads, nor writes into, the output
    // folder.
    void convert(const QString &source, const std::function<QString()> &pdfPath,
                 const std::function<void(const QString &pdf)> &beforeDelivery) override
    {
        const QString staged = QDir(m_staging.path()).filePath(kStagedName);
        QFile::remove(staged);
        const QString target = pdfPath();
        office::LibreOfficeBridge::ExportOutcome outcome;
        try {
            outcome = m_bridge.exportDocument(source, {staged, m_pdfOptions});
        } catch (const common::Failure &failure) {
            const bool outOfMemory = ranOutOfMemory();
            // A call that failed may have left the office dead (killed, crashed, stopped) or
            // half-way through a document; the next document gets a new office rather than a
            // connection that may be gone.
            shutdown();
            if (outOfMemory)
                throw common::Failure(kOutOfMemory.arg(m_memoryLimit >> 20), failure.number());
            QFile::remove(staged);
            if (const QString full = common::folderaccess::whyNoNewFile(m_staging.path(), kLeastFreeBytes);
                !full.isEmpty())
                throw common::Failure(kStagingRefused.arg(m_staging.path(), full, failure.description()),
                                      failure.number());
            throw;
        }
        switch (outcome) {
        case office::LibreOfficeBridge::ExportOutcome::Written:
            deliver(staged, target, beforeDelivery);
            return;
        case office::LibreOfficeBridge::ExportOutcome::NotLoaded:
            // The office refused the document and is as good as before.
            throw DocumentNotLoaded(ranOutOfMemory() ? kOutOfMemory.arg(m_memoryLimit >> 20) : kNotLoaded);
        case office::LibreOfficeBridge::ExportOutcome::WrittenNotClosed:
            // The PDF is written and stands; the office may hold the document still.
            shutdown();
            deliver(staged, target, beforeDelivery);
            return;
        }
    }

    void setDocumentStart(std::chrono::steady_clock::time_point start) override
    {
        m_bridge.setDocumentDeadline(start + m_documentLimit);
    }

    void restart() override { shutdown(); }

    // A profile that is thrown away needs nothing the office would write on its way out: its
    // documents are closed and its PDFs written, and it is ended at once. A profile that
    // becomes the template (there is none, or the office did not want the one there) gets an
    // office that ends as asked, with everything written.
    void finish() override
    {
        if (m_profileTemplate.wantsProfile() || m_bridge.profileMovedToDisk()) {
            shutdown();
            return;
        }
        shutdown(false);
        // Gone here, on the worker's thread, rather than one after the other as the run ends.
        QDir(m_profile.path()).removeRecursively();
    }

    std::optional<quint64> officeMemory() const override { return m_bridge.officeResidentBytes(); }

private:
    bool ranOutOfMemory() const
    {
        const quint64 largest = m_bridge.officeLargestAddressSpace();
        return m_memoryLimit > 0 && largest + kNearTheLimit >= m_memoryLimit;
    }

    static void deliver(const QString &staged, const QString &target,
                        const std::function<void(const QString &pdf)> &beforeDelivery)
    {
        if (beforeDelivery) {
            try {
                beforeDelivery(staged);
            } catch (...) {
                QFile::remove(staged);
                throw;
            }
        }
        const QString reason = placeStaged(staged, target);
        QFile::remove(staged);
        if (!reason.isEmpty())
            throw common::Failure(kNotCopied.arg(QFileInfo(target).path(), reason));
    }

    // Ends the office, and forgets the fonts of documents that an office killed in the middle
    // may have left in the profile, so that the next office cannot come upon them.
    void shutdown(bool politely = true)
    {
        if (politely)
            m_bridge.shutdown();
        else
            m_bridge.kill();
        if (m_embeddedFonts)
            QDir(QDir(m_profile.path()).filePath(kEmbeddedFontsFolder)).removeRecursively();
    }

    void blockEmbeddedFonts()
    {
        const QString blocker = QDir(m_profile.path()).filePath(kEmbeddedFontsFolder);
        QDir(blocker).removeRecursively();
        QFile file(blocker);
        if (!QDir().mkpath(QFileInfo(blocker).path()) || !file.open(QIODevice::WriteOnly))
            throw common::Failure(kNoFontBlock.arg(file.errorString()));
    }

    static office::LibreOfficeOptions bridgeOptions(const QTemporaryDir &profile, std::chrono::milliseconds callLimit,
                                                    const office::OfficeConfinement &confinement,
                                                    std::chrono::milliseconds documentLimit,
                                                    const QString &profileTemplate, bool embeddedFonts)
    {
        if (!profile.isValid())
            throw common::Failure(kNoProfile.arg(profile.errorString()));
        office::LibreOfficeOptions options;
        options.profileFolder = profile.path();
        options.profileTemplate = profileTemplate;
        if (!embeddedFonts)
            options.profileEmptyFiles = QStringList{kEmbeddedFontsFolder};
        options.callLimit = callLimit;
        options.callCeiling = documentLimit;
        options.confinement = confinement;
        options.explainWeakerProtection = false; // the run says it once, for all its offices
        return options;
    }

    const bool m_embeddedFonts;
    const engine::FilterData m_pdfOptions;
    const ProfileTemplate m_profileTemplate;
    // The profile outlives the office that uses it.
    QTemporaryDir m_profile;
    // Where the office writes each PDF before it is put into the output folder.
    QTemporaryDir m_staging;
    const std::chrono::milliseconds m_documentLimit;
    const quint64 m_memoryLimit;
    // Each office's profile is made in memory from the template (see office::OwnFolders).
    const bool m_profileInMemory;
    office::LibreOfficeBridge m_bridge;
    bool m_profileMade = false;
};

} // namespace

std::unique_ptr<DocumentConverter> makeOfficeConverter(std::chrono::milliseconds callLimit,
                                                       const ProfileTemplate &profileTemplate,
                                                       const engine::FilterData &chosenPdfOptions,
                                                       const office::OfficeConfinement &confinement,
                                                       std::chrono::milliseconds documentLimit, bool embeddedFonts)
{
    return std::make_unique<OfficeConverter>(callLimit, profileTemplate, chosenPdfOptions, confinement,
                                             documentLimit, embeddedFonts);
}

} // namespace convert
