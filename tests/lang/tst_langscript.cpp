// Language scripts applied to a small object tree: the line format, section
// selection, target resolution and value conversion, the synchronised
// language, and scripts that must not bring a translation down.
#include <QObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "lang/langscript.h"
#include "lang/langtarget.h"
#include "lang/multilanguage.h"
#include "lang/multilanguagesync.h"

// A component with properties of every kind a script can address.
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
  // Registered with Q_ENUM so a script can name a value ("mdOn") and read-back gives the
  // identifier; an unknown identifier such as "mdMaybe" ends the pass, as errorEndsPass checks.
  enum Mode { mdOff, mdOn };
  Q_ENUM(Mode)
  enum Option { opA = 1, opB = 2 };
  // Scripts write these flags in brackets, "[opA,opB]", and read-back returns the same form; a
  // member outside the set, such as opZ, ends the pass.
  Q_DECLARE_FLAGS(Options, Option)
  Q_FLAG(Options)

  Item(QObject* parent, const QString& name) : QObject(parent) {
    // Scripts address the component by this object name, matched without regard to case
    // ("B_OK.cAPTION" reaches b_ok).
    setObjectName(name);
    // "design" marks text that no script line has changed; rows that must apply nothing expect it
    // back.
    text = QStringLiteral("design");
  }
  QString text, toolTip;
  // 7 is what int rows expect when the value cannot be converted ("abc", "12px", 2147483648), so
  // it must stay distinct from every converted result.
  int tag = 7;
  Mode mode = mdOff;
  Options options;
  Options getOptions() const { return options; }
  void setOptions(Options o) { options = o; }
  double ratio = 1.0;
  bool enabled = false;
  QStringList lines;
  // While null, "b_ok.Buddy.Caption" names no target: targetExists is false and read-back is
  // empty.
  Item* buddy = nullptr;
};

// The window: a title, two buttons (one inside a box), a label and a nested
// window that carries its own translation component.
class Window : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString windowTitle MEMBER windowTitle)
public:
  // The name becomes the window's section in saved language files, e.g. "[f_save.lng]" for a
  // window named f_save.
  explicit Window(const QString& name = QStringLiteral("f_test")) {
    setObjectName(name);
    b_ok = new Item(this, QStringLiteral("b_ok"));
    gb_box = new Item(this, QStringLiteral("gb_box"));
    b_inner = new Item(gb_box, QStringLiteral("b_inner"));
    lbl = new Item(this, QStringLiteral("lbl"));
    sub = new Item(this, QStringLiteral("sub"));
    sub_inner = new Item(sub, QStringLiteral("sub_inner"));
    // Its own translation component makes sub a nested window: a bare "sub_inner" is not found
    // from f_test, only the path "sub.sub_inner", and SaveLanguage lists it as "[f_save.sub.lng]".
    new TMultilanguage(sub);
  }
  // The window's "Caption" target reads and writes this property.
  QString windowTitle = QStringLiteral("Fenster");
  Item *b_ok, *gb_box, *b_inner, *lbl, *sub, *sub_inner;
};

class tst_LangScript : public QObject {
  Q_OBJECT
private slots:
  void apply_data();
  void apply();
  void errorEndsPass_data();
  void errorEndsPass();
  void hostileInputDoesNotStopThePass();
  void targetExists_data();
  void targetExists();
  void getValue();
  void syncedLanguage();
  void saveAndLoadLanguage();
};

// Runs one pass of `script` in `language` over a fresh window.
static void runPass(Window& w, const QString& script, const QString& language) {
  // The window owns the component. NoSync keeps the synchronised language out of the row, and
  // setting the script after the language runs the pass in that language.
  auto* lng = new TMultilanguage(&w);
  lng->setNoSync(true);
  lng->setLanguage(language);
  lng->setScript(lang::splitScriptText(script));
}

void tst_LangScript::apply_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("target");    // read back with readTargetValue
  QTest::addColumn<QString>("expected");

  const QString g = QStringLiteral("german");
  QTest::newRow("header case-blind") << "[German]\nb_ok.Caption = 'Ja'" << g << "b_ok.Caption" << "Ja";
  // Header names are compared as written, so " german " is another section and the row keeps
  // "design".
  QTest::newRow("spaces inside brackets name another section")
      << "[ german ]\nb_ok.Caption = 'Ja'" << g << "b_ok.Caption" << "design";
  QTest::newRow("text after the bracket ignored") << "[german] x\nb_ok.Caption = 'Ja'" << g << "b_ok.Caption" << "Ja";
  // With no closing bracket the header counts as the empty section, which an empty language
  // selects.
  QTest::newRow("header without bracket is the empty section")
      << "[german\nb_ok.Caption = 'Ja'" << QString() << "b_ok.Caption" << "Ja";
  QTest::newRow("indented, trailing blanks") << "[german]\n \t  b_ok.Caption = '&Quit'   \t" << g << "b_ok.Caption" << "&Quit";
  // Only the outer pair of quotes is removed: 'a'b' gives a'b; a value opened but not closed keeps
  // its quote.
  QTest::newRow("quote inside") << "[german]\nb_ok.Caption = 'a'b'" << g << "b_ok.Caption" << "a'b";
  QTest::newRow("opening quote only") << "[german]\nb_ok.Caption = 'ab" << g << "b_ok.Caption" << "'ab";
  QTest::newRow("no quotes") << "[german]\nb_ok.Caption = ab" << g << "b_ok.Caption" << "ab";
  // A value that is empty once quotes are removed applies nothing; the row "empty value keeps the
  // earlier one" shows the earlier text survives.
  QTest::newRow("lone quote applies nothing") << "[german]\nb_ok.Caption = '" << g << "b_ok.Caption" << "design";
  QTest::newRow("two quotes apply nothing") << "[german]\nb_ok.Caption = ''" << g << "b_ok.Caption" << "design";
  QTest::newRow("spaces inside quotes stay") << "[german]\nb_ok.Caption = ' x '" << g << "b_ok.Caption" << " x ";
  // Lower-case \n turns into CR LF, so 'one\ntwo' reads back as "one\r\ntwo"; \N is left as it
  // stands.
  QTest::newRow("backslash n breaks the line") << "[german]\nb_ok.Caption = 'one\\ntwo'" << g << "b_ok.Caption" << "one\r\ntwo";
  QTest::newRow("backslash N stays") << "[german]\nb_ok.Caption = 'one\\Ntwo'" << g << "b_ok.Caption" << "one\\Ntwo";
  // Only the first "=" separates target and value, so the value keeps " = b".
  QTest::newRow("first = splits") << "[german]\nb_ok.Caption = a = b" << g << "b_ok.Caption" << "a = b";
  // Lines starting with ";" and lines with no "=" apply nothing.
  QTest::newRow("comment and line without =")
      << "[german]\n; b_ok.Caption = 'x'\nb_ok.Caption 'y'" << g << "b_ok.Caption" << "design";
  QTest::newRow("empty value keeps the earlier one")
      << "[german]\nb_ok.Caption = 'Eins'\n[german]\nb_ok.Caption = ''" << g << "b_ok.Caption" << "Eins";
  // An unknown component (Action1) or property (Hallo) is skipped without ending the pass, so the
  // third line still applies.
  QTest::newRow("unknown target skipped, later lines apply")
      << "[german]\nAction1.Caption = '&Help'\nb_ok.Hallo = 'x'\nb_ok.Caption = 'after'" << g << "b_ok.Caption" << "after";
  // Every section of the chosen name applies in order, so the second [english] overrides the
  // first.
  QTest::newRow("two sections of one name, later wins")
      << "[english]\nb_ok.Caption = 'first'\n[german]\nb_ok.Caption = 'de'\n[english]\nb_ok.Caption = 'second'"
      << "english" << "b_ok.Caption" << "second";
  QTest::newRow("empty language takes lines before the first header")
      << "b_ok.Caption = 'none'\n[german]\nb_ok.Caption = 'de'" << QString() << "b_ok.Caption" << "none";
  QTest::newRow("missing section changes nothing") << "[german]\nb_ok.Caption = 'de'" << "czech" << "b_ok.Caption" << "design";
  QTest::newRow("names case-blind") << "[german]\nB_OK.cAPTION = 'x'" << g << "b_ok.Caption" << "x";
  // "Caption" alone addresses the window, and "Hint" maps to the toolTip property.
  QTest::newRow("window caption") << "[german]\nCaption = 'Titel'" << g << "Caption" << "Titel";
  QTest::newRow("hint is the tool tip") << "[german]\nb_ok.Hint = 'Tipp'" << g << "b_ok.toolTip" << "Tipp";
  // A bare name is searched through owned components, here inside gb_box, and the full path reads
  // the same object.
  QTest::newRow("owned inside a box") << "[german]\nb_inner.Caption = 'x'" << g << "gb_box.b_inner.Caption" << "x";
  QTest::newRow("path through the box") << "[german]\ngb_box.b_inner.Caption = 'x'" << g << "b_inner.Caption" << "x";
  QTest::newRow("nested window is not searched through")
      << "[german]\nsub_inner.Caption = 'x'" << g << "sub.sub_inner.Caption" << "design";
  QTest::newRow("nested window by its path") << "[german]\nsub.sub_inner.Caption = 'x'" << g << "sub.sub_inner.Caption" << "x";

  // Int conversion accepts "#" and "$" hex (#FF is 255, $10 is 16), 0x hex (0x1F is 31) and a sign
  // after leading blanks.
  QTest::newRow("int #FF") << "[german]\nb_ok.Tag = '#FF'" << g << "b_ok.Tag" << "255";
  QTest::newRow("int $10") << "[german]\nb_ok.Tag = '$10'" << g << "b_ok.Tag" << "16";
  QTest::newRow("int 0x1F") << "[german]\nb_ok.Tag = 0x1F" << g << "b_ok.Tag" << "31";
  QTest::newRow("int sign and spaces") << "[german]\nb_ok.Tag = '  -12'" << g << "b_ok.Tag" << "-12";
  // Named constants convert too: clRed to 0xFF0000, crHourGlass to Qt::WaitCursor, Qt cursor names
  // to their value, DEFAULT_CHARSET to 1.
  QTest::newRow("int clRed") << "[german]\nb_ok.Tag = clRed" << g << "b_ok.Tag" << QString::number(0xFF0000);
  QTest::newRow("int #FF0000") << "[german]\nb_ok.Tag = '#FF0000'" << g << "b_ok.Tag" << "16711680";
  QTest::newRow("int crHourGlass") << "[german]\nb_ok.Tag = crHourGlass" << g << "b_ok.Tag" << QString::number(Qt::WaitCursor);
  QTest::newRow("int Qt cursor name") << "[german]\nb_ok.Tag = Qt::PointingHandCursor" << g << "b_ok.Tag"
                                      << QString::number(Qt::PointingHandCursor);
  QTest::newRow("int DEFAULT_CHARSET") << "[german]\nb_ok.Tag = DEFAULT_CHARSET" << g << "b_ok.Tag" << "1";
  // A failed int conversion leaves the property at 7 without ending the pass.
  QTest::newRow("int abc unchanged") << "[german]\nb_ok.Tag = 'abc'" << g << "b_ok.Tag" << "7";
  // 2147483648 is one past the largest int, so it is rejected rather than wrapped.
  QTest::newRow("int overflow unchanged") << "[german]\nb_ok.Tag = 2147483648" << g << "b_ok.Tag" << "7";
  QTest::newRow("int trailing text unchanged") << "[german]\nb_ok.Tag = '12px'" << g << "b_ok.Tag" << "7";

  QTest::newRow("enumeration") << "[german]\nb_ok.Mode = mdOn" << g << "b_ok.Mode" << "mdOn";
  QTest::newRow("flags") << "[german]\nb_ok.Options = '[opA,opB]'" << g << "b_ok.Options" << "[opA,opB]";
  QTest::newRow("floating point") << "[german]\nb_ok.Ratio = 2.5" << g << "b_ok.Ratio" << "2.5";
  QTest::newRow("boolean") << "[german]\nb_ok.Enabled = True" << g << "b_ok.Enabled" << "true";
  // A string list splits at \n; read-back joins its lines with CR LF.
  QTest::newRow("string list") << "[german]\nb_ok.Lines = 'a\\nb'" << g << "b_ok.Lines" << "a\r\nb";
  // An object property takes a component path resolved from the window; read-back gives the
  // object's name.
  QTest::newRow("object by path") << "[german]\nb_ok.Buddy = 'lbl'" << g << "b_ok.Buddy" << "lbl";
  // Once Buddy points at lbl, a target through it writes lbl's own Caption.
  QTest::newRow("property path through an object")
      << "[german]\nb_ok.Buddy = lbl\nb_ok.Buddy.Caption = 'via'" << g << "lbl.Caption" << "via";
  // A path that resolves to nothing sets the property to null, so read-back is empty.
  QTest::newRow("unresolved object path clears")
      << "[german]\nb_ok.Buddy = lbl\nb_ok.Buddy = nowhere" << g << "b_ok.Buddy" << "";
}

// Each row gets a fresh window so no earlier row's values leak in.
void tst_LangScript::apply() {
  QFETCH(QString, script);
  QFETCH(QString, language);
  QFETCH(QString, target);
  QFETCH(QString, expected);
  Window w;
  runPass(w, script, language);
  QCOMPARE(lang::readTargetValue(&w, target), expected);
}

void tst_LangScript::errorEndsPass_data() {
  QTest::addColumn<QString>("line");
  QTest::newRow("unknown enumeration identifier") << "b_ok.Mode = 'mdMaybe'";
  QTest::newRow("unknown flag member") << "b_ok.Options = '[opA,opZ]'";
  QTest::newRow("number that is none") << "b_ok.Ratio = 'viel'";
  QTest::newRow("boolean that is none") << "b_ok.Enabled = 'yes'";
}

// A value that an enumeration, flag, number or boolean cannot take ends the
// pass: later lines are not applied and OnTranslate is not raised, but the
// failure comes back as a value rather than bringing the window down.
void tst_LangScript::errorEndsPass() {
  QFETCH(QString, line);
  Window w;
  auto* lng = new TMultilanguage(&w);
  lng->setNoSync(true);
  // The spy must exist before the pass to see whether OnTranslate is raised.
  QSignalSpy spy(lng, &TMultilanguage::OnTranslate);
  lng->appendScript({QStringLiteral("[german]"), QStringLiteral("lbl.Caption = 'before'"), line,
                     QStringLiteral("b_ok.Caption = 'after'")});
  // This call runs the pass inspected below.
  lng->setLanguage(QStringLiteral("german"));
  QVERIFY(!lng->lastError().isEmpty());
  // Lines before the failing one stay applied; the line after it is not.
  QCOMPARE(w.lbl->text, QStringLiteral("before"));
  QCOMPARE(w.b_ok->text, QStringLiteral("design"));
  QCOMPARE(spy.count(), 0);
  // A clean pass afterwards reports no error and raises the event.
  lng->setScript({QStringLiteral("[german]"), QStringLiteral("b_ok.Caption = 'ok'")});
  // Setting a new script runs a new pass, which clears the error and raises OnTranslate once.
  QVERIFY(lng->lastError().isEmpty());
  QCOMPARE(spy.count(), 1);
}

void tst_LangScript::hostileInputDoesNotStopThePass() {
  Window w;
  // 100000 characters: a value longer than any real text must still be applied in full.
  const QString huge(100000, QLatin1Char('x'));
  QStringList script = {
      QStringLiteral("[german]"),
      QStringLiteral("lbl.Caption = '") + huge + QLatin1Char('\''),
      QString(1000, QLatin1Char('.')) + QStringLiteral(" = 'dots'"),
      QStringLiteral("b_ok.Buddy[99999999999].Caption = 'x'"),
      QStringLiteral("b_ok.Tag = '") + QString(5000, QLatin1Char('9')) + QLatin1Char('\''),
      QStringLiteral("=") + huge,
      QStringLiteral(" = 'no target'"),
      QStringLiteral("[") + huge,
      // Lines that turn the component on itself.
      QStringLiteral("[german]"),
      QStringLiteral("lng.Language = 'german'"),
      QStringLiteral("lng.Script = 'b_ok.Caption = x'"),
      QStringLiteral("lng.NoSync = False"),
      QStringLiteral("[german]"),
      QStringLiteral("b_ok.Caption = 'after'"),
  };
  auto* lng = new TMultilanguage(&w);
  lng->setNoSync(true);
  lng->setLanguage(QStringLiteral("german"));
  lng->setScript(script);
  QVERIFY(lng->lastError().isEmpty());
  // The "lng.Script" line replaced the component's script with one line, yet the running pass
  // still reached the last line.
  QCOMPARE(lng->Script().size(), 1);
  QCOMPARE(w.lbl->text, huge);
  // 5000 nines overflow int, so Tag stays 7 and no error is reported.
  QCOMPARE(w.b_ok->tag, 7);
  QCOMPARE(w.b_ok->text, QStringLiteral("after"));
}

void tst_LangScript::targetExists_data() {
  QTest::addColumn<QString>("target");
  QTest::addColumn<bool>("exists");
  QTest::newRow("window caption") << "Caption" << true;
  QTest::newRow("component caption") << "b_ok.Caption" << true;
  QTest::newRow("hint through a box") << "gb_box.b_inner.Hint" << true;
  QTest::newRow("property names case-blind") << "B_OK.TAG" << true;
  QTest::newRow("unknown property") << "b_ok.Colour" << false;
  QTest::newRow("unknown component") << "b_nowhere.Caption" << false;
  // Buddy is null here, so a path through it does not exist.
  QTest::newRow("object property that is empty") << "b_ok.Buddy.Caption" << false;
  QTest::newRow("only dots") << "..." << false;
}

void tst_LangScript::targetExists() {
  QFETCH(QString, target);
  QFETCH(bool, exists);
  Window w;
  QCOMPARE(lang::targetExists(&w, target), exists);
  // A target that does not exist reads back as an empty string.
  if (!exists)
    QCOMPARE(lang::readTargetValue(&w, target), QString());
}

void tst_LangScript::getValue() {
  Window w;
  auto* lng = new TMultilanguage(&w);
  lng->setNoSync(true);
  lng->setLanguage(QStringLiteral("english"));
  lng->setScript(lang::splitScriptText(QStringLiteral(
      "[german]\nMSG_DONE = 'Erledigt'\n"
      "[english]\nMSG_DONE = 'Done'\n  EMPTY = ''\nA = b = c\n"
      "[english]\nMSG_DONE = 'Finished'\nEMPTY = 'late'\n")));
  // GetValue takes the first match in the selected language: "Done", not "Finished" from the
  // second [english].
  QCOMPARE(lng->GetValue(QStringLiteral("MSG_DONE")), QStringLiteral("Done"));  // the first
  QCOMPARE(lng->GetValue(QStringLiteral("msg_done")), QString());              // keys are case-sensitive
  // The indented "  EMPTY = ''" still matches, and its empty value wins over the later 'late'.
  QCOMPARE(lng->GetValue(QStringLiteral("EMPTY")), QString());                 // first match, even empty
  QCOMPARE(lng->GetValue(QStringLiteral("A")), QStringLiteral("b = c"));
  QCOMPARE(lng->GetValue(QStringLiteral("UNKNOWN")), QString());
  // fSelected holds the lines of both [english] sections: MSG_DONE, EMPTY, A, MSG_DONE, EMPTY, 5
  // in all.
  QCOMPARE(lng->fSelected().size(), 5);
}

// The application's language lives in the synchronisation component:
// setting it re-translates every window; a component with NoSync keeps its
// own language.
void tst_LangScript::syncedLanguage() {
  const QStringList script = lang::splitScriptText(QStringLiteral(
      "[german]\nb_ok.Caption = 'Ja'\n[english]\nb_ok.Caption = 'Yes'\n[french]\nb_ok.Caption = 'Oui'\n"));
  Window w1(QStringLiteral("f_one")), w2(QStringLiteral("f_two")), w3(QStringLiteral("f_three"));
  auto* l1 = new TMultilanguage(&w1);
  auto* l2 = new TMultilanguage(&w2);
  auto* l3 = new TMultilanguage(&w3);
  // w3 keeps German through every synchronised change below.
  l3->setNoSync(true);
  l3->setLanguage(QStringLiteral("german"));
  l1->appendScript(script);
  l2->appendScript(script);
  l3->appendScript(script);

  // Components created before the sync object still follow its language.
  TMultilanguageSync sync;
  sync.setLanguage(QStringLiteral("english"));
  QCOMPARE(w1.b_ok->text, QStringLiteral("Yes"));
  QCOMPARE(w2.b_ok->text, QStringLiteral("Yes"));
  QCOMPARE(w3.b_ok->text, QStringLiteral("Ja"));
  QCOMPARE(l1->Language(), QStringLiteral("english"));

  // Setting a component's language sets the application's.
  l2->setLanguage(QStringLiteral("french"));
  // Setting the language on one synced component passes it to the sync object and from there to
  // w1, but not to the NoSync w3.
  QCOMPARE(sync.language(), QStringLiteral("french"));
  QCOMPARE(w1.b_ok->text, QStringLiteral("Oui"));
  QCOMPARE(w3.b_ok->text, QStringLiteral("Ja"));

  // A window created later translates itself in the synchronised language.
  Window late(QStringLiteral("f_late"));
  auto* l4 = new TMultilanguage(&late);
  // A component created later takes the synchronised French when its script is set.
  l4->setScript(script);
  QCOMPARE(late.b_ok->text, QStringLiteral("Oui"));
}

void tst_LangScript::saveAndLoadLanguage() {
  Window w(QStringLiteral("f_save"));
  auto* lng = new TMultilanguage(&w);
  lng->appendScript(lang::splitScriptText(QStringLiteral(
      "[german]\nb_ok.Caption = 'Ja'\n[english]\n  b_ok.Caption = 'Yes'\n; note\nCaption = 'Window'\n")));
  TMultilanguageSync sync;

  QStringList saved;
  // Saved lines lose indentation and ";" comments: "  b_ok.Caption" comes back flush and "; note"
  // is gone.
  sync.SaveLanguage(QStringLiteral("english"), saved);
  const qsizetype at = saved.indexOf(QStringLiteral("[f_save.lng]"));
  QVERIFY(at > 0);
  // Each saved section is preceded by an empty line.
  QCOMPARE(saved.at(at - 1), QString());
  QCOMPARE(saved.mid(at + 1, 2), (QStringList{QStringLiteral("b_ok.Caption = 'Yes'"), QStringLiteral("Caption = 'Window'")}));
  // The nested window's own component is listed under its owners' path.
  QVERIFY(saved.contains(QStringLiteral("[f_save.sub.lng]")));

  // A translator's file for a new language, loaded back and selected.
  sync.LoadLanguage(QStringLiteral("czech"), lang::splitScriptText(QStringLiteral(
      "[F_SAVE.LNG]\nb_ok.Caption = 'Ano'\n[f_nowhere.lng]\nb_ok.Caption = 'x'\n[f_save.lng]\nCaption = 'Okno'\n")));
  // Loading only stores the language; setLanguage below applies it, and "[F_SAVE.LNG]" and
  // "[f_save.lng]" both reach f_save.
  QCOMPARE(w.b_ok->text, QStringLiteral("design"));  // loading does not translate
  sync.setLanguage(QStringLiteral("czech"));
  QCOMPARE(w.b_ok->text, QStringLiteral("Ano"));
  QCOMPARE(w.windowTitle, QStringLiteral("Okno"));
}

QTEST_GUILESS_MAIN(tst_LangScript)
#include "tst_langscript.moc"
