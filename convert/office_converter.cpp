#include "convert/document_converter.h"

#include "common/failure.h"
#include "office/libreoffice_bridge.h"
#include "convert/pdf_options.h"
#include "convert/profile_template.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace convert {

namespace {

const QString kPdfFilter = QStringLiteral("writer_pdf_Export");
const QString kNotLoaded = QStringLiteral(
    "The office could not load the document (damaged, protected by a password, or not a document it reads).");
const QString kNoProfile = QStringLiteral("No temporary folder could be made for the office's profile: %1");
const QString kNoFontBlock = QStringLiteral("The office's profile could not be kept from loading documents' fonts: %1");
// Where the office writes the fonts that a document carries before it loads them. A file in
// its place leaves the office nowhere to put them: it then draws the text in other fonts.
const QString kEmbeddedFontsFolder = QStringLiteral("user/temp/embeddedfonts");

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

// Read-only: the office then leaves no lock file or copy beside the source, and loads a
// document that is open elsewhere.
QList<office::PropertyValue> loadArguments()
{
    return {{QStringLiteral("ReadOnly"), true}, {QStringLiteral("Hidden"), true}};
}

// The window's option list, so that both make the same PDF, with the user's choices set in it.
QList<office::PropertyValue> storeArguments(const office::FilterData &pdfOptions)
{
    return {{QStringLiteral("FilterName"), kPdfFilter},
            {QStringLiteral("FilterData"), QVariant::fromValue(pdfOptions)},
            {QStringLiteral("Overwrite"), true}};
}

class OfficeConverter : public DocumentConverter
{
public:
    OfficeConverter(std::chrono::milliseconds callLimit, const ProfileTemplate &profileTemplate,
                    const office::FilterData &chosenPdfOptions, const office::OfficeConfinement &confinement,
                    std::chrono::milliseconds documentLimit, bool embeddedFonts)
        : m_embeddedFonts(embeddedFonts)
        , m_pdfOptions(pdfExportOptionsWith(chosenPdfOptions))
        , m_profileTemplate(profileTemplate)
        , m_profile(QDir::temp().filePath(QStringLiteral("profile-XXXXXX")))
        , m_bridge(bridgeOptions(m_profile, callLimit, confinement, documentLimit))
    {
        m_profileTemplate.seed(m_profile.path());
        if (!embeddedFonts)
            blockEmbeddedFonts();
    }

    ~OfficeConverter() override
    {
        shutdown();
        // A template is every later run's, whether it ignores documents' fonts or not.
        QFile::remove(QDir(m_profile.path()).filePath(kEmbeddedFontsFolder));
        m_profileTemplate.keep(m_profile.path());
    }

    qint64 prepare() override
    {
        m_bridge.createServiceManager();
        return m_bridge.officeProcessGroup();
    }

    void convert(const QString &source, const std::function<QString()> &pdfPath) override
    {
        office::LibreOfficeBridge::ExportOutcome outcome;
        try {
            outcome = m_bridge.exportDocument(fileUrl(source), loadArguments(), fileUrl(pdfPath()),
                                             storeArguments(m_pdfOptions));
        } catch (const Failure &) {
            // A call that failed may have left the office dead (killed, crashed, stopped) or
            // half-way through a document; the next document gets a new office rather than a
            // connection that may be gone.
            shutdown();
            throw;
        }
        switch (outcome) {
        case office::LibreOfficeBridge::ExportOutcome::Written:
            return;
        case office::LibreOfficeBridge::ExportOutcome::NotLoaded:
            // The office refused the document and is as good as before.
            throw DocumentNotLoaded(kNotLoaded);
        case office::LibreOfficeBridge::ExportOutcome::WrittenNotClosed:
            // The PDF is written and stands; the office may hold the document still.
            shutdown();
            return;
        }
    }

    void restart() override { shutdown(); }

    std::optional<quint64> officeMemory() const override { return m_bridge.officeResidentBytes(); }

private:
    // Ends the office, and forgets the fonts of documents that an office killed in the middle
    // may have left in the profile, so that the next office cannot come upon them.
    void shutdown()
    {
        m_bridge.shutdown();
        if (m_embeddedFonts)
            QDir(QDir(m_profile.path()).filePath(kEmbeddedFontsFolder)).removeRecursively();
    }

    void blockEmbeddedFonts()
    {
        const QString blocker = QDir(m_profile.path()).filePath(kEmbeddedFontsFolder);
        QDir(blocker).removeRecursively();
        QFile file(blocker);
        if (!QDir().mkpath(QFileInfo(blocker).path()) || !file.open(QIODevice::WriteOnly))
            throw Failure(kNoFontBlock.arg(file.errorString()));
    }

    static office::LibreOfficeOptions bridgeOptions(const QTemporaryDir &profile, std::chrono::milliseconds callLimit,
                                                    const office::OfficeConfinement &confinement,
                                                    std::chrono::milliseconds documentLimit)
    {
        if (!profile.isValid())
            throw Failure(kNoProfile.arg(profile.errorString()));
        office::LibreOfficeOptions options;
        options.profileFolder = profile.path();
        options.callLimit = callLimit;
        options.callCeiling = documentLimit;
        options.confinement = confinement;
        options.explainWeakerProtection = false; // the run says it once, for all its offices
        return options;
    }

    const bool m_embeddedFonts;
    const office::FilterData m_pdfOptions;
    const ProfileTemplate m_profileTemplate;
    // The profile outlives the office that uses it.
    QTemporaryDir m_profile;
    office::LibreOfficeBridge m_bridge;
};

} // namespace

std::unique_ptr<DocumentConverter> makeOfficeConverter(std::chrono::milliseconds callLimit,
                                                       const ProfileTemplate &profileTemplate,
                                                       const office::FilterData &chosenPdfOptions,
                                                       const office::OfficeConfinement &confinement,
                                                       std::chrono::milliseconds documentLimit, bool embeddedFonts)
{
    return std::make_unique<OfficeConverter>(callLimit, profileTemplate, chosenPdfOptions, confinement,
                                             documentLimit, embeddedFonts);
}

} // namespace convert
