#include "lang/konstanten.h"

// Interim: the message catalogue replaces this lookup.
QString getMessageText(const QString& key) { return key; }
