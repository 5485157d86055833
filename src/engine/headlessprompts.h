#pragma once
// The answers of a program that nobody watches: warnings and errors go to
// standard error, questions are answered "no", pickers are cancelled. Never
// blocks, so an unattended job can always finish.
#include "engine/userprompts.h"

class HeadlessPrompts : public UserPrompts {
public:
  void warning(const QString& text) override;
  void error(const QString& text) override;
  bool confirm(const QString& text) override;
  std::optional<QString> pickFolder() override;
  std::optional<DateRange> pickDateRange() override;
};
