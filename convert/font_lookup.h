#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

// fontconfig's set of characters, kept opaque here.
struct _FcCharSet;

namespace convert {

// A family name as fontconfig compares them: letter case and spaces do not count.
QString familyKey(const QString &family);

// A font that fontconfig knows, found by its PostScript name.
struct KnownFont
{
    // Its families, the first the one to show.
    QStringList families;
    // It lies in one of the run's font folders (--fonts).
    bool given = false;
};

// A font that fontconfig would draw a family in, with the characters it has.
struct StandIn
{
    QString family;
    std::shared_ptr<const _FcCharSet> characters;
    // Whether it has the character; a font of unknown characters has none.
    bool has(char32_t code) const;
};

// What fontconfig knows of the fonts, with the configuration the offices get (FONTCONFIG_FILE
// included). Safe to use from several threads; a look-up holds the lock alone.
class FontLookup
{
public:
    // givenFolders: where the run's own fonts lie, so that a font from there counts as given.
    explicit FontLookup(QStringList givenFolders = {});
    ~FontLookup();
    FontLookup(const FontLookup &) = delete;
    FontLookup &operator=(const FontLookup &) = delete;

    // The installed or given font of that PostScript name.
    std::optional<KnownFont> fontNamed(const QString &postScriptName) const;
    // The keys (familyKey) of the families that the configuration declares of the same widths
    // as family: every alias with binding="same", in whatever file, and the aliases of the
    // metric-alias rules; followed from one to the next.
    QSet<QString> twinsOf(const QString &family) const;
    // The fonts fontconfig would draw family in for text of that language, best first, each
    // family once. One look-up, kept for the run.
    QList<StandIn> standIns(const QString &family, const QString &language) const;

    // Tells apart sets of fonts: the same families, styles and versions give the same text.
    QString fingerprint() const;
    int fontCount() const;

private:
    struct Config;
    std::unique_ptr<Config> m_config;
    const QStringList m_givenFolders;
    // Read once, while the lookup is made, and never changed.
    QHash<QString, KnownFont> m_byPostScriptName;
    QHash<QString, QSet<QString>> m_twins;
    mutable std::mutex m_mutex;
    mutable QHash<QString, QList<StandIn>> m_standIns;
};

} // namespace convert
