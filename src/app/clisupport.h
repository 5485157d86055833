#pragma once
// What every administration command shares: its messages on standard output
// and standard error, and a data module that the jobs reach through the
// global reference while the command runs.
#include <QString>

#include <cstdio>

#include "config/datamodule.h"

namespace cli {

inline void printTo(FILE* stream, const QString& text) {
  const QByteArray line = text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stream);
  std::fflush(stream);
}
inline void printError(const QString& text) { printTo(stderr, QStringLiteral("norvik_backup: ") + text); }

class CommandDataModule {
public:
  CommandDataModule() { dm_data = &fDm; }
  ~CommandDataModule() { dm_data = nullptr; }
  CommandDataModule(const CommandDataModule&) = delete;
  CommandDataModule& operator=(const CommandDataModule&) = delete;
  Tdm_data& dm() { return fDm; }

private:
  Tdm_data fDm;
};

} // namespace cli
