// A language script from anywhere: split into lines, the section of a
// language chosen, and every assignment resolved and applied on a small
// window. Nothing may crash; a target that resolves names an object of the
// window.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <cstdint>

#include "fuzzcheck.h"
#include "lang/langscript.h"
#include "lang/langtarget.h"

namespace {
// A component with a property of every kind a script can address.
class Item : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text MEMBER text)
  Q_PROPERTY(QString toolTip MEMBER toolTip)
  Q_PROPERTY(int tag MEMBER tag)
  Q_PROPERTY(Mode mode MEMBER mode)
  Q_PROPERTY(Options options READ getOptions WRITE setOptions)
  Q_PROPERTY(double ratio MEMBER ratio)
  Q_PROPERTY(bool enabled MEMBER enabled)
  Q_PROPERTY(QStringList lines MEMBER lines)
  Q_PROPERTY(Item* buddy MEMBER buddy)
public:
  enum Mode { mdOff, mdOn };
  Q_ENUM(Mode)
  enum Option { opA = 1, opB = 2 };
  Q_DECLARE_FLAGS(Options, Option)
  Q_FLAG(Options)

  Item(QObject* parent, const QString& name) : QObject(parent) { setObjectName(name); }
  QString text, toolTip;
  int tag = 7;
  Mode mode = mdOff;
  Options options;
  Options getOptions() const { return options; }
  void setOptions(Options o) { options = o; }
  double ratio = 1.0;
  bool enabled = false;
  QStringList lines;
  Item* buddy = nullptr;
};

class Window : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString windowTitle MEMBER windowTitle)
public:
  Window() {
    setObjectName(QStringLiteral("f_test"));
    auto* ok = new Item(this, QStringLiteral("b_ok"));
    auto* box = new Item(this, QStringLiteral("gb_box"));
    auto* inner = new Item(box, QStringLiteral("b_inner"));
    ok->buddy = inner;
    inner->buddy = ok; // a cycle: resolving must still end
  }
  QString windowTitle;
};

bool isInTree(QObject* root, QObject* o) {
  for (; o; o = o->parent())
    if (o == root) return true;
  return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const QStringList script = lang::splitScriptText(text);
  for (const QString& line : script) {
    const QString t = lang::trimLine(line);
    if (t.startsWith(u'[')) lang::sectionName(t);
  }
  Window window;
  for (const QString& language : {QStringLiteral("german"), QString()}) {
    QStringList lines;
    lang::selectSection(script, lines, language);
    lang::findValue(lines, QStringLiteral("b_ok.Caption"));
    for (const QString& line : lines) {
      lang::Assignment a;
      if (!lang::parseAssignment(line, a)) continue;
      const lang::ResolvedTarget r = lang::resolveTarget(&window, a.target);
      FUZZ_CHECK(!r.object || isInTree(&window, r.object), a.target);
      lang::targetExists(&window, a.target);
      lang::readTargetValue(&window, a.target);
      lang::applyValue(&window, a.target, a.value);
    }
  }
  return 0;
}

#include "fuzz_langscript.moc"
