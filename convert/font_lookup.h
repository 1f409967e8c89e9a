#pragma once

#include "convert/document_fonts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace convert {

// A family that a document asks for and this machine does not have as such, and what the
// office draws its text in instead.
struct FontUse
{
    enum class Kind {
        Twin,       // a font of the same widths, as fontconfig's metric-alias rules name it
        Substitute, // another font: lines and pages may come out otherwise
        Embedded,   // the font that the document carries
        Given       // a font of the run's font folders
    };
    QString asked;
    QStringList used;
    Kind kind = Kind::Substitute;
};

QString kindName(FontUse::Kind kind);

// Asks fontconfig, with the configuration the offices get (FONTCONFIG_FILE included), which
// font each family resolves to, as the office asks it before it draws text. Safe to use from
// several threads.
class FontLookup
{
public:
    // givenFolders: where the run's own fonts lie, so that a font from there counts as given.
    explicit FontLookup(QStringList givenFolders = {});
    ~FontLookup();
    FontLookup(const FontLookup &) = delete;
    FontLookup &operator=(const FontLookup &) = delete;

    // The families of a document that are not installed as such, in the order asked;
    // embeddedUsed: whether the office loads the fonts that documents carry.
    QList<FontUse> check(const DocumentFonts &fonts, bool embeddedUsed) const;
    // Tells apart sets of fonts: the same families, styles and versions give the same text.
    QString fingerprint() const;
    int fontCount() const;

private:
    struct Config;
    std::unique_ptr<Config> m_config;
    const QStringList m_givenFolders;
    mutable std::mutex m_mutex;
};

} // namespace convert
