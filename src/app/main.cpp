#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Norvik Backup");
  app.setApplicationVersion(NORVIK_VERSION_STRING);
  return 0;
}
