#include "config/datamodule.h"

// Interim: the SMTP sender replaces this; nothing is sent yet.
bool Tdm_data::sendLogMail(const QString&) { return false; }
