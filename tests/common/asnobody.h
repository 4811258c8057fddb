#pragma once

#include <QVector>

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

// Runs the process (all its threads) as the user and group "nobody" while
// it lives, where the tests run as root: root reads and lists whatever the
// permissions deny. Without root the process is another user already and
// nothing changes.
namespace orvtest {

class AsNobody
{
public:
    static constexpr uid_t NobodyId = 65534;

    AsNobody()
    {
        if (::geteuid() != 0)
            return;
        m_groups.resize(::getgroups(0, nullptr));
        m_groups.resize(::getgroups(m_groups.size(), m_groups.data()));
        m_group = ::getegid();
        // Root's own groups would still open what the group may read.
        m_active = ::setgroups(0, nullptr) == 0 && ::setegid(NobodyId) == 0 && ::seteuid(NobodyId) == 0;
    }
    ~AsNobody()
    {
        if (::geteuid() != 0 && ::seteuid(0) != 0)
            return;
        if (::getegid() != m_group)
            (void)::setegid(m_group);
        if (!m_groups.isEmpty())
            (void)::setgroups(size_t(m_groups.size()), m_groups.constData());
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

    // False where root could not become nobody.
    bool isActive() const { return m_active || ::geteuid() != 0; }

private:
    QVector<gid_t> m_groups;
    gid_t m_group = 0;
    bool m_active = false;
};

} // namespace orvtest
