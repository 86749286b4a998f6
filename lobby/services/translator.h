#pragma once
// The lobby's translation catalogue, loaded once and installed in the
// application before any window exists.
#include <QString>
#include <QTranslator>

class Translator : public QTranslator {
    Q_OBJECT
public:
    // The one catalogue, made on first use.
    static Translator* instance();

    // "en" (exactly) loads "Locales/en.qm", anything else "Locales/zh.qm",
    // relative to the working folder. False when the file cannot be loaded;
    // the screens then show their source texts.
    bool Load(QString lang);

private:
    Translator() = default;
};
