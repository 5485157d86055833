#include "config/datamodule.h"

// Interim: the HTTP support request replaces this; nothing is posted yet.
bool Tdm_data::sendLogSupportRequest(const QString&) { return false; }
