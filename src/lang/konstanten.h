#pragma once
#include <QString>

// The text of a message key in the current language, German when the current
// language has none. Safe to call from any thread once start-up has run.
QString getMessageText(const QString& key);
