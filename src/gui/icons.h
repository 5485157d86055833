#pragma once
// The ten pictures of the tray icon (`il_backup`): a two-drawer filing
// cabinet whose lower drawer's colour tells what the program is doing. They
// are drawn, not loaded, pixel-aligned at every size, so the icon stays crisp
// in a 16, 22 or 32 pixel notification area.
#include <QIcon>
#include <QObject>
#include <QPixmap>

class TBackupImages : public QObject {
  Q_OBJECT
public:
  enum Index {
    Idle = 0,         // plain grey cabinet: idle, scheduler active
    Backup = 1,       // white lower drawer
    Deactivated = 2,  // cabinet crossed out in red
    TestRestore = 3,  // yellow lower drawer
    Compression = 4,  // green lower drawer
    ExternalCopy = 5, // blue lower drawer
    Unused = 6,       // cream lower drawer (not shown by the program)
    Clearing = 7,     // small red cross at the corner
    Service = 8,      // red frame
    Sweep = 9,        // pink lower drawer
  };
  static constexpr int kCount = 10;

  explicit TBackupImages(QObject* parent = nullptr);

  int Count() const { return kCount; }
  // One picture at one size (square); a null pixmap for an unknown index.
  static QPixmap pixmap(int index, int size);
  // The picture at 16, 22, 24, 32 and 48 pixels; a null icon for an unknown
  // index. Built once per index.
  QIcon icon(int index) const;

private:
  mutable QIcon fIcons[kCount];
};
