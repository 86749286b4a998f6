#include "translator.h"

Translator* Translator::instance() {
    static Translator translator;
    return &translator;
}

bool Translator::Load(QString lang) {
    const QString file =
        lang == QLatin1String("en") ? QStringLiteral("Locales/en.qm") : QStringLiteral("Locales/zh.qm");
    // Empty (not null) delimiters and suffix: this very file or nothing, no
    // search for similar names.
    const QString none = QLatin1String("");
    return load(file, none, none, none);
}
