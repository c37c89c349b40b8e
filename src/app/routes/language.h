#pragma once

#include <QStringList>

namespace orvo::language {

// The languages the program speaks. Chinese is the one its texts are written in.
enum class Language { Chinese, English };

// The language for the user's preferred languages, most wanted first (QLocale::uiLanguages(),
// which reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG): English when an English entry comes
// before any Chinese one; Chinese otherwise, also when neither is asked for.
Language choose(const QStringList &uiLanguages);

// Makes `language` the one every text is translated into from now on: its translation is
// installed into the application, the one installed before goes. Views made earlier keep their
// texts. False when the translation cannot be loaded (the texts stay Chinese).
bool use(Language language);

// The language of the system's locale, put in place before any view exists.
void useSystemLanguage();

} // namespace orvo::language
