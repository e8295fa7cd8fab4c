#pragma once

#include "model/NFSSystemConfiguration.h"

#include <memory>

// A configuration in which every setting differs from its default, with values that survive both
// files: lists of words the files keep as they are, a variable whose value holds "=".
inline std::unique_ptr<NFSSystemConfiguration> everySettingChanged()
{
    using Type = NFSSystemSetting::Type;
    auto configuration = std::make_unique<NFSSystemConfiguration>();
    for (const NFSSystemSetting &setting : NFSSystemConfiguration::settings()) {
        QVariant value;
        switch (setting.type) {
        case Type::Bool:
            value = setting.defaultValue == 0;
            break;
        case Type::Unsigned:
            value = QVariant::fromValue<quint64>(setting.defaultValue + 7);
            break;
        case Type::Signed:
            value = QVariant::fromValue<qint64>(2);
            break;
        case Type::Text:
            value = QStringLiteral("example.org");
            break;
        case Type::OptionList:
            value = QVariantList{QStringLiteral("soft"), QStringLiteral("rsize=32768")};
            break;
        case Type::Variables:
            value = QVariantList{QVariantMap{{"Name", "LANG"}, {"Value", "C=x"}},
                                 QVariantMap{{"Name", "TZ"}, {"Value", "UTC"}}};
            break;
        }
        configuration->setValueForKey(value, QString::fromLatin1(setting.property));
    }
    return configuration;
}
