#pragma once

#include <QString>

namespace convert {

// A finished office profile kept in the user's cache, copied into each new temporary
// profile: an office started on an empty profile makes it and then starts a second time,
// which doubles the start of every office in the pool.
class ProfileTemplate
{
public:
    explicit ProfileTemplate(QString folder);

    // The user's cache folder of this program.
    static ProfileTemplate inUserCache();

    QString folder() const { return m_folder; }
    // True when a finished template is there to be copied.
    bool isReady() const;
    // Copies the template into an empty profile folder; false when there is no template.
    bool seed(const QString &profileFolder) const;
    // Keeps the profile of an office that has ended as the template, unless there is one.
    void keep(const QString &profileFolder) const;
    // Puts the profile of an office that has ended in the template's place: the template kept
    // is not what this office wants (an older office made it).
    void renew(const QString &profileFolder) const;
    // Whether keep() would take a profile: there is none kept yet.
    bool wantsProfile() const;

private:
    // Copies the profile aside and renames it into the template's place; one there stays
    // unless replace says otherwise.
    void put(const QString &profileFolder, bool replace) const;

    QString m_folder;
};

} // namespace convert
