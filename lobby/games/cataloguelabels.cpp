#include "cataloguelabels.h"

#include <QByteArray>
#include <QLabel>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "libcommon/applog.h"
#include "libcommon/gameentry.h"
#include "libcommon/globalservice.h"
#include "widgets/boundwidgets.h"

namespace cataloguelabels {

QStringList Fill(QWidget* form, int gameId) {
    QStringList unknown;
    boundwidgets::ForEach<QLabel>(form, kKeyProperty, [&](QLabel* label, const QString& key) {
        const QByteArray element = key.toUtf8();
        const std::string_view name(element.constData(), static_cast<size_t>(element.size()));
        if (!FindCatalogueText(name)) {
            unknown << label->objectName() + QStringLiteral(": ") + key;
            return;
        }
        if (std::optional<std::wstring> text = CGlobalService::Instance().Manager().CatalogueFieldText(gameId, name))
            label->setText(QString::fromStdWString(*text));
    });
    for (const QString& label : unknown)
        WriteLog(L"[" + std::to_wstring(gameId) + L"]", L"No catalogue field for the label " + label.toStdWString());
    return unknown;
}

}  // namespace cataloguelabels
