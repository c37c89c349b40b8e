/*
 * Picks English or Chinese from a preference list and keeps at most one translator installed to
 * match. use() removes the former one first, and Chinese then needs none.
 */
#include "routes/language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace orvo::language {

namespace {
std::unique_ptr<QTranslator> &installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
} // namespace

Language choose(const QStringList &uiLanguages)
{
    // The first entry in either language decides: fr, en-GB, zh-CN gives English.
    for (const QString &name : uiLanguages) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::Chinese)
            return Language::Chinese;
        if (language == QLocale::English)
            return Language::English;
    }
    return Language::Chinese;
}

bool use(Language language)
{
    std::unique_ptr<QTranslator> &current = installed();
    if (current) {
        QCoreApplication::removeTranslator(current.get());
        current.reset();
    }
    if (language == Language::Chinese)
        return true;
    auto translator = std::make_unique<QTranslator>();
    // The former translator is already gone here, so a failed load leaves the Chinese texts.
    if (!translator->load(QStringLiteral(":/i18n/orvo_en.qm")))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // The application keeps only a pointer, so the object must outlive this call.
    current = std::move(translator);
    return true;
}

void useSystemLanguage()
{
    (void)use(choose(QLocale::system().uiLanguages()));
}

} // namespace orvo::language
