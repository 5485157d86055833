#pragma once
// The program's version: the number compiled into the binary (the file
// version record of the installation) and the version line that the about
// box and --version show.
#include <QString>

// The build date that the version line names, "dd.MM.yyyy": set by the
// build (SOURCE_DATE_EPOCH, else the date of the last commit).
QString buildDate();

// The four parts of the file version of `fileName`. Only the running
// executable carries a record (the version compiled into it); for any other
// file, or when the compiled number cannot be read, false.
bool getFileVersion(const QString& fileName, int& major, int& minor, int& release, int& build);

// "Version 6.0.0  (28.06.2013)" (two blanks before the parenthesis; the
// build number is not shown), or "Version 28.06.2013" when the file carries
// no version record. Empty fileName: the running executable.
QString versionText(const QString& fileName = QString());
