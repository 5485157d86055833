#pragma once
// Named steps of a job at which a test can stop the program and kill it, to
// prove that no kill at any step loses or breaks an archive. When the
// environment variable NORVIK_STOP_AT names the step, the program writes
// "NORVIK_STOPPED <step>" to standard error and stops itself (SIGSTOP); the
// test then kills it for real. Without the variable a step costs one lookup.
#include <QString>

void crashPoint(const QString& step);
