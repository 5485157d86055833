/*
 * Implements UserPrompts for an unwatched run: each message becomes one flushed "kind: text" line
 * on standard error, a question says it was answered no, and both pickers return no value.
 */
#include "engine/headlessprompts.h"

#include <cstdio>

namespace {
void say(const char* kind, const QString& text) {
  const QByteArray line = QByteArray(kind) + ": " + text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
  std::fflush(stderr);
}
} // namespace

void HeadlessPrompts::warning(const QString& text) { say("warning", text); }
void HeadlessPrompts::error(const QString& text) { say("error", text); }

bool HeadlessPrompts::confirm(const QString& text) {
  say("question (answered no)", text);
  return false;
}

std::optional<QString> HeadlessPrompts::pickFolder() { return std::nullopt; }
std::optional<DateRange> HeadlessPrompts::pickDateRange() { return std::nullopt; }
