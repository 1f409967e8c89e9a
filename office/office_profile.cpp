#include "office/office_profile.h"

#include "common/failure.h"
#include "common/folder_access.h"

#include <com/sun/star/beans/PropertyState.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace office {

namespace uno = css::uno;
using rtl::OUString;
using uno::Reference;
using uno::UNO_QUERY_THROW;

namespace {

const QString kNoProfile = QStringLiteral("no folder for its profile could be made (%1).");
const QString kProfileUnusable = QStringLiteral("its profile folder %1 could not be made.");

QString sharedProfileFolder(const QString &name)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(data.isEmpty() ? QDir::homePath() + QStringLiteral("/.scrivolt") : data).filePath(name);
}

// Settings of the office's own profile that only matter to someone typing: while a
// document is exported, the office stops for its pending idle jobs, and these two
// (underlining misspelt words, collecting words for completion) went through every
// paragraph of every document, some 40% of the export's time.
struct ProfileSetting
{
    const char *node;
    const char *name;
    bool value;
};
const ProfileSetting kQuietProfile[] = {
    {"/org.openoffice.Office.Linguistic/SpellChecking", "IsSpellAuto", false},
    {"/org.openoffice.Office.Writer/AutoFunction/Completion", "CollectWords", false},
};

// A writable view of one node of the office's own configuration.
Reference<css::beans::XPropertySet> configurationNode(const Reference<uno::XComponentContext> &context,
                                                      const OUString &nodePath)
{
    const Reference<css::lang::XMultiServiceFactory> provider = css::configuration::theDefaultProvider::get(context);
    const css::beans::PropertyValue path("nodepath", 0, uno::Any(nodePath), css::beans::PropertyState_DIRECT_VALUE);
    const uno::Any pathArgument(path);
    return Reference<css::beans::XPropertySet>(
        provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess",
                                              uno::Sequence<uno::Any>(&pathArgument, 1)),
        UNO_QUERY_THROW);
}

// Gives a setting of the node its value; a profile that has it already is left as it is,
// so that nothing is written at every start.
void keepSetting(const Reference<css::beans::XPropertySet> &node, const OUString &name, const uno::Any &value)
{
    if (node->getPropertyValue(name) == value)
        return;
    node->setPropertyValue(name, value);
    Reference<css::util::XChangesBatch>(node, UNO_QUERY_THROW)->commitChanges();
}

} // namespace

OfficeProfile::OfficeProfile(QString chosen, QString sharedName)
    : m_chosen(std::move(chosen))
    , m_sharedName(std::move(sharedName))
{
}

OfficeProfile::~OfficeProfile() = default;

QString OfficeProfile::folder()
{
    if (!m_chosen.isEmpty()) {
        if (!QDir().mkpath(m_chosen))
            throw common::Failure(kProfileUnusable.arg(m_chosen));
        return m_chosen;
    }
    std::lock_guard lock(m_mutex);
    if (m_temporaryProfile)
        return m_temporaryProfile->path();
    const QString shared = sharedProfileFolder(m_sharedName);
    const QString parent = QFileInfo(shared).absolutePath();
    const bool parentUsable = QDir().mkpath(parent) && common::folderaccess::whyNoNewFile(parent, 0).isEmpty();
    if (!m_profileLock && parentUsable) {
        auto lock = std::make_unique<QLockFile>(shared + QStringLiteral(".lock"));
        if (lock->tryLock(0))
            m_profileLock = std::move(lock);
    }
    if (m_profileLock)
        return shared;
    // Another Scrivolt uses the profile (two offices on one profile would merge into
    // one), or there is no home folder to keep one in: a profile for this run only.
    QStringList templates;
    if (parentUsable)
        templates << shared + QStringLiteral("-XXXXXX");
    templates << QDir::temp().filePath(QStringLiteral("scrivolt-office-profile-XXXXXX"));
    QString why;
    for (const QString &name : templates) {
        auto folder = std::make_unique<QTemporaryDir>(name);
        if (folder->isValid()) {
            m_temporaryProfile = std::move(folder);
            return m_temporaryProfile->path();
        }
        why = folder->errorString();
    }
    throw common::Failure(kNoProfile.arg(why));
}

void OfficeProfile::release()
{
    std::lock_guard lock(m_mutex);
    m_profileLock.reset();
    m_temporaryProfile.reset();
}

void quietenProfile(const Reference<uno::XComponentContext> &context)
{
    for (const ProfileSetting &setting : kQuietProfile)
        keepSetting(configurationNode(context, OUString::createFromAscii(setting.node)),
                    OUString::createFromAscii(setting.name), uno::Any(setting.value));
}

void lockDownProfile(const Reference<uno::XComponentContext> &context, bool refuseLinks)
{
    const Reference<css::beans::XPropertySet> scripting =
        configurationNode(context, "/org.openoffice.Office.Common/Security/Scripting");
    keepSetting(scripting, "MacroSecurityLevel", uno::Any(sal_Int32(3)));
    keepSetting(scripting, "BlockUntrustedRefererLinks", uno::Any(refuseLinks));
}

void markProfileCurrent(const Reference<uno::XComponentContext> &context)
{
    const Reference<css::beans::XPropertySet> product = configurationNode(context, "/org.openoffice.Setup/Product");
    OUString version;
    product->getPropertyValue("ooSetupVersion") >>= version;
    if (!version.isEmpty())
        keepSetting(product, "ooSetupLastVersion", uno::Any(version));
}

} // namespace office
