#include "lang/multilanguagesync.h"

void TMultilanguageSync::setLanguage(const QString& lang) { fLanguage = lang; }
