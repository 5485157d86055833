#pragma once
// Diagnostics of the notification requests. Their callers show nothing and
// look only at the Boolean result; the reason of a failure goes here, so an
// administrator running the program from a terminal can see it.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcNotify)
