// Built into every test program: before main() runs, the per-user settings
// store (XDG_CONFIG_HOME, where the program remembers its configuration
// path) is moved to a fresh temporary folder, for the test program and for
// every program it starts. No test can then write the real user's settings;
// a test that wants a store of its own still sets one. The folder goes when
// the test program ends.
#include "testenv.h"

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace {

std::string configHomeOf(const char* xdg, const char* home) {
  if (xdg && *xdg == '/') return xdg;
  if (home && *home) return std::string(home) + "/.config";
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? std::string(pw->pw_dir) + "/.config" : std::string();
}

struct IsolatedSettings {
  std::string real;
  std::string temporary;

  IsolatedSettings() {
    real = configHomeOf(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvik-test-xdg-XXXXXX";
    if (::mkdtemp(pattern.data())) temporary = pattern;
    // Without a folder of its own the store points where nothing can be
    // written, rather than at the real one.
    ::setenv("XDG_CONFIG_HOME", temporary.empty() ? "/nonexistent/norvik-test-xdg" : temporary.c_str(), 1);
  }
  ~IsolatedSettings() {
    std::error_code ignored;
    if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
  }
};

IsolatedSettings gSettings;

} // namespace

namespace testenv {

QString realConfigHome() { return QString::fromStdString(gSettings.real); }
QString isolatedConfigHome() { return QString::fromStdString(gSettings.temporary); }

} // namespace testenv
