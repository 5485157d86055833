#pragma once
#include <QString>

// The short name other machines know this computer by: the host name's first
// label, upper case, at most 15 characters (the length a NetBIOS name allows,
// which is what mail readers of our notifications are used to). Empty when
// the host name cannot be read.
QString getComputerName();

// The same rule applied to a given host name; kept separate so the rule can
// be checked without changing the machine's name.
QString computerNameFromHostName(const QString& hostName);
