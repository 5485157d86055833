// The program's windows in each language the settings offer: a control
// whose text in another language is still the German one must be named by
// the window's script with that same text (such as "OK"); a control the
// script does not name stays German everywhere, which is the fault looked
// for here.
#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>

#include <functional>
#include <memory>

#include "config/datamodule.h"
#include "gui/dlg_ini.h"
#include "gui/dlg_vonbis.h"
#include "gui/f_about.h"
#include "gui/f_eigenschaften.h"
#include "gui/logwindow.h"
#include "gui/restorewindow.h"
#include "lang/langscript.h"
#include "lang/multilanguage.h"
#include "menuaccelerators.h"

namespace {

// "name.Caption" / "name.Hint" -> the text the control shows.
using Texts = QMap<QString, QString>;

// Texts that are no language: numbers, and the product's name.
bool languageFree(const QString& text) {
  // A text is language-free when it holds no Unicode letter, such as "1.0", or is exactly the
  // product's name. Such texts read the same in every language, so they are never counted as
  // untranslated.
  static const QRegularExpression letters(QStringLiteral("\\p{L}"));
  return !text.contains(letters) || text == QLatin1String("Norvik Backup");
}

// A text gets a key only when the object has a name, the text is not empty and it carries
// language, since a nameless control has no key the script could name. A later text under the same
// key replaces the earlier one.
void add(Texts& out, const QObject* o, const char* property, const QString& text) {
  if (!o->objectName().isEmpty() && !text.isEmpty() && !languageFree(text))
    out.insert(o->objectName() + QLatin1Char('.') + QLatin1String(property), text);
}

Texts shownTexts(QWidget* window) {
  Texts out;
  // The window title goes in under the bare key "Caption" without add's filters, so even an empty
  // or language-free title is compared.
  out.insert(QStringLiteral("Caption"), window->windowTitle());
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (auto* l = qobject_cast<QLabel*>(w)) add(out, l, "Caption", l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(out, b, "Caption", b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) add(out, g, "Caption", g->title());
    if (auto* m = qobject_cast<QMenu*>(w)) add(out, m, "Caption", m->title());
    // A tab's text is keyed by the name of its page widget, not of the tab widget.
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i) add(out, t->widget(i), "Caption", t->tabText(i));
    add(out, w, "Hint", w->toolTip());
  }
  for (QAction* a : window->findChildren<QAction*>()) {
    add(out, a, "Caption", a->text());
    // QAction's tooltip defaults to its text, so such a tooltip is passed on as empty; add drops
    // it, and the text is checked once, as the Caption.
    add(out, a, "Hint", a->toolTip() == a->text() ? QString() : a->toolTip());
  }
  return out;
}

// The name labels the data rows; make builds a new window, and only the settings window uses the
// data module it is given.
struct Window {
  const char* name;
  std::function<QWidget*(Tdm_data&)> make;
};

const QList<Window> kWindows = {
    {"settings", [](Tdm_data& dm) -> QWidget* { return new Tf_eigenschaften(dm); }},
    {"configuration file", [](Tdm_data&) -> QWidget* { return new Tdlg_ini; }},
    {"about", [](Tdm_data&) -> QWidget* { return new Tf_about({}); }},
    {"date range", [](Tdm_data&) -> QWidget* { return new Tdlg_vonbis; }},
    {"restore", [](Tdm_data&) -> QWidget* { return new Tf_restore; }},
    {"log", [](Tdm_data&) -> QWidget* { return new Tf_log; }},
};

} // namespace

class TstLangWindows : public QObject {
  Q_OBJECT
  std::unique_ptr<Tdm_data> fData;

private slots:
  // dm_data points at this fixture's data module for the whole run; cleanupTestCase clears the
  // pointer before the module is freed.
  void initTestCase() {
    fData = std::make_unique<Tdm_data>();
    dm_data = fData.get();
  }
  void cleanupTestCase() {
    dm_data = nullptr;
    fData.reset();
  }

  // Six windows times four languages make 24 rows, named such as "about, french"; the window
  // column is an index into kWindows.
  void everyControlInTheLanguage_data() {
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("language");
    for (int w = 0; w < kWindows.size(); ++w)
      for (const char* language : {"english", "french", "italian", "czech"})
        QTest::addRow("%s, %s", kWindows[w].name, language) << w << QString::fromLatin1(language);
  }
  // One window is built in German and then switched in place, so what is checked is how an open
  // window follows lngSync.
  void everyControlInTheLanguage() {
    QFETCH(int, window);
    QFETCH(QString, language);
    fData->lngSync.setLanguage(QStringLiteral("german"));
    std::unique_ptr<QWidget> w(kWindows[window].make(*fData));
    const Texts german = shownTexts(w.get());
    // More than two keys are required, so a window that shows little beyond its title cannot pass
    // without testing anything.
    QVERIFY(german.size() > 2);
    fData->lngSync.setLanguage(language);
    const Texts there = shownTexts(w.get());

    auto* lng = w->findChild<TMultilanguage*>(QStringLiteral("lng"));
    QVERIFY(lng);
    QStringList section;
    lang::selectSection(lng->Script(), section, language);
    QStringList faults;
    // A key the other language no longer shows reads as an empty string from there.value and so
    // counts as translated.
    for (auto it = german.cbegin(); it != german.cend(); ++it) {
      if (there.value(it.key()) != it.value()) continue;  // translated
      // The same text as in German: only where the script says so.
      if (lang::findValue(section, it.key()) != it.value())
        faults << QStringLiteral("%1 = '%2'").arg(it.key(), it.value());
    }
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("still German:\n") + faults.join(QLatin1Char('\n'))));
    // Any lines that testmenus::duplicateAccelerators returns for the translated window fail the
    // row.
    const QStringList clashes = testmenus::duplicateAccelerators(w.get());
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QLatin1Char('\n'))));
    fData->lngSync.setLanguage(QString());
  }
};

QTEST_MAIN(TstLangWindows)
#include "tst_langwindows.moc"
