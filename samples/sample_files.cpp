/*
 * Records the files found in the sample folder into a setting and reads them back later.
 * recordSampleFiles joins the full paths with '|' and scrambles the UTF-8 bytes against a
 * repeating key. loadSampleFiles reverses this, passes each recorded path that still exists and is
 * not yet listed to the sink, then offers to open the folder.
 */
#include "samples/sample_files.h"

#include "common/app_paths.h"
#include "common/failure.h"
#include "common/path_helpers.h"
#include "common/product.h"
#include "common/prompts.h"
#include "common/settings.h"
#include "common/shell.h"
#include "folderwalk/folder_walk.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

namespace samples {

namespace {

const QString kOpenSampleFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");
// Joins the recorded paths into one setting value; loading splits on it again.
const QChar kPathSeparator = QLatin1Char('|');
// The modulus for the byte shift, e.g. 200 + 100 = 300 wraps to 45, and 45 - 100 = -55 wraps back
// to 200.
constexpr int kByteRange = 255;

QByteArray keyBytes(const QString &key)
{
    const QByteArray bytes = key.toUtf8();
    // An empty key would make the key position's modulus zero, so it is refused here.
    if (bytes.isEmpty())
        throw common::Failure(QStringLiteral("The key that protects the sample list is empty."));
    return bytes;
}

// Byte values run 1..255: a sum past 255 wraps by 255, and so does a difference at or
// below 0, which makes the two walks exact inverses for every byte but 0.
template<class Shift>
QByteArray shiftBytes(const QByteArray &input, const QString &key, Shift shift)
{
    const QByteArray k = keyBytes(key);
    QByteArray result;
    result.reserve(input.size());
    qsizetype keyPosition = 0;
    for (const char c : input) {
        // Lets the event loop run between bytes while a long list is shifted.
        QCoreApplication::processEvents();
        const int a = static_cast<unsigned char>(c);
        const int b = static_cast<unsigned char>(k.at(keyPosition));
        // The key repeats: with a 3-byte key the fourth input byte uses key byte 0 again.
        keyPosition = (keyPosition + 1) % k.size();
        result.append(static_cast<char>(shift(a, b)));
    }
    return result;
}

} // namespace

QString sampleFolder()
{
    return common::apppaths::supportFilePath(QStringLiteral("Samples"));
}

QString scrambleText(const QString &text, const QString &key)
{
    // Each shifted byte, always 1..255, becomes one Latin-1 character, so the stored text has one
    // character per byte.
    return QString::fromLatin1(shiftBytes(text.toUtf8(), key, [](int a, int b) {
        const int v = a + b;
        return v > kByteRange ? v - kByteRange : v;
    }));
}

QString unscrambleText(const QString &scrambled, const QString &key)
{
    // scrambleText never writes a character above 0xFF, so such text is rejected before toLatin1
    // could lose it.
    for (const QChar c : scrambled) {
        if (c.unicode() > 0xFF)
            throw common::Failure(QStringLiteral("The recorded list of sample files is damaged."));
    }
    return QString::fromUtf8(shiftBytes(scrambled.toLatin1(), key, [](int a, int b) {
        const int v = a - b;
        return v <= 0 ? v + kByteRange : v;
    }));
}

void recordSampleFiles()
{
    const QString folder = sampleFolder();
    QStringList recorded;
    for (const QString &name : folderwalk::listFiles(folder, QStringLiteral("*.*")))
        recorded << folder + common::paths::nativeSeparator() + name;
    common::settings::write(common::settings::kSnapshot,
                            scrambleText(recorded.join(kPathSeparator), common::product::kSampleListKey));
}

void loadSampleFiles(common::MessageOwner *owner, const std::function<bool(const QString &path)> &isListed,
                     const folderwalk::PathSink &sink)
{
    const QString stored = common::settings::read(common::settings::kSnapshot, false);
    const QString plain = unscrambleText(stored, common::product::kSampleListKey);
    // An empty result yields no paths rather than one empty path.
    const QStringList recorded = plain.isEmpty() ? QStringList() : plain.split(kPathSeparator);
    for (const QString &path : recorded) {
        if (common::apppaths::pathExists(path) && !isListed(path))
            sink(path);
    }
    // The question is asked after the sink calls, however many paths were passed.
    if (common::askYesNo(owner, kOpenSampleFolderQuestion))
        common::shell().openUrl(QUrl::fromLocalFile(sampleFolder() + common::paths::nativeSeparator()));
}

} // namespace samples
