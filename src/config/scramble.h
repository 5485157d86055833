#pragma once
// Scrambling of the passwords kept in the configuration file: a shift of
// every UTF-16 unit by a repeating key of four letters (1 to 26 each),
// modulo 65536. It hides a password from a casual look, nothing more.
#include <QString>

// With the mail key (the "mailPwd" value).
QString scramble(const QString& plain);
QString unscramble(const QString& stored);

// With the connection key (the "connectInfo" value: user, "$$", password).
QString scrambleConnectInfo(const QString& plain);
QString unscrambleConnectInfo(const QString& stored);

// With the off-site key (the [OFFSITE] access key and secret key).
QString scrambleOffsiteKey(const QString& plain);
QString unscrambleOffsiteKey(const QString& stored);
