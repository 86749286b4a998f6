#pragma once
// The game server the user selected (its GUID), and the name of the
// account's role on that server.
#include <QObject>
#include <QString>

#include "oslayer/text.h"

class CGuid : public QObject {
    Q_OBJECT
public:
    CGuid() = default;
    ~CGuid() override = default;

    void SetGuid(QString guid) { m_strGuid = std::move(guid); }
    QString GetGuid() const { return m_strGuid; }

    // The role name (converted from the ANSI code page) of the first role
    // in roles whose GUID (UTF-8) equals the selected server's GUID
    // exactly; "" when none does or nothing is selected. Roles are records
    // with narrow GUID and RoleName fields, as the account keeps them; the
    // caller hands a list that nobody replaces while it is read.
    template <typename Roles>
    QString GetRoleName(const Roles& roles) const {
        if (m_strGuid.isEmpty())
            return QString();
        for (const auto& role : roles)
            if (QString::fromUtf8(role.GUID.data(), static_cast<int>(role.GUID.size())) == m_strGuid)
                return QString::fromStdWString(kos::ansiToWide(role.RoleName));
        return QString();
    }

private:
    QString m_strGuid;
};
