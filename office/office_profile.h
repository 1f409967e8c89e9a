#pragma once

#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QString>

#include <memory>
#include <mutex>

class QLockFile;
class QTemporaryDir;

namespace office {

// The profile folder of the office Scrivolt starts: the one chosen, else the shared one under
// the user's data location (sharedName) while no other Scrivolt holds it, else one for this
// run only.
class OfficeProfile
{
public:
    OfficeProfile(QString chosen, QString sharedName);
    ~OfficeProfile();
    OfficeProfile(const OfficeProfile &) = delete;
    OfficeProfile &operator=(const OfficeProfile &) = delete;

    // Throws Failure, saying why, when no folder can be had.
    QString folder();
    // Lets go of the shared folder and removes a folder made for this run.
    void release();

private:
    const QString m_chosen;
    const QString m_sharedName;
    std::mutex m_mutex;
    std::unique_ptr<QLockFile> m_profileLock;
    std::unique_ptr<QTemporaryDir> m_temporaryProfile;
};

// The office's own lock-down, a second layer behind the process's confinement: document
// macros run only from trusted locations, of which there are none (level 3, "very high");
// Scrivolt's own routine lives in the application's Basic and is not a document macro.
// Where the office could not be cut off from the network (or kept to the files it may read),
// it refuses every link of a document that is not in a trusted location, local files included.
void lockDownProfile(const css::uno::Reference<css::uno::XComponentContext> &context, bool refuseLinks);
// Turns off what only matters to someone typing (see kQuietProfile).
void quietenProfile(const css::uno::Reference<css::uno::XComponentContext> &context);
// A headless office never records that its profile has met this version, so it runs its
// graphics self-tests (seconds of processor time) at every start. Recording it once makes
// every later start of this profile skip them.
void markProfileCurrent(const css::uno::Reference<css::uno::XComponentContext> &context);

} // namespace office
