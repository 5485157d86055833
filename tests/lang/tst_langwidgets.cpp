// Language scripts on real widgets: a small window with buttons, a group
// box, tab pages, a menu, list and combo boxes; and Qt's own dialogs
// speaking the catalogue's language.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/langmsgdlg.h"
#include "gui/langwidgetadapter.h"
#include "lang/langscript.h"
#include "lang/langtarget.h"
#include "lang/multilanguage.h"
#include "lang/multilanguagesync.h"

#include <memory>

namespace {

// The window as a form would build it: widgets inside layouts and a group
// box (their QObject parent is not the window itself), a tab widget, a
// popup menu with a sub-menu, an action with a tool tip.
struct TestWindow : QWidget {
  // Pointers kept so the tests can read a widget directly, as in w.b_ok->text(); none is deleted
  // here, because each widget, layout or menu has a Qt parent inside the window and goes with it.
  QPushButton* b_ok;
  QCheckBox* cb_active;
  QLabel* lbl_info;
  QGroupBox* gb_mail;
  QTabWidget* pc_main;
  QWidget* ts_general;
  QWidget* ts_mail;
  QMenu* pm_tray;
  QMenu* m_more;
  QAction* a_backup;
  QAction* a_quit;
  QComboBox* cb_language;
  QListWidget* lb_times;
  QSpinBox* se_days;

  // The scripts in the tests address widgets by the object names set here, so renaming one breaks
  // the rows that use it. b_ok and cb_active get the group box as parent, so a lookup that
  // searched only the window's direct children would miss them.
  TestWindow() {
    setObjectName(QStringLiteral("f_test"));
    setWindowTitle(QStringLiteral("Testfenster"));
    auto* layout = new QVBoxLayout(this);
    gb_mail = new QGroupBox(QStringLiteral("E-Mail"), this);
    gb_mail->setObjectName(QStringLiteral("gb_mail"));
    auto* inner = new QVBoxLayout(gb_mail);
    b_ok = new QPushButton(QStringLiteral("OK"), gb_mail);
    b_ok->setObjectName(QStringLiteral("b_ok"));
    inner->addWidget(b_ok);
    cb_active = new QCheckBox(QStringLiteral("Aktiv"), gb_mail);
    cb_active->setObjectName(QStringLiteral("cb_active"));
    inner->addWidget(cb_active);
    layout->addWidget(gb_mail);
    lbl_info = new QLabel(QStringLiteral("Info"), this);
    lbl_info->setObjectName(QStringLiteral("lbl_info"));
    layout->addWidget(lbl_info);
    pc_main = new QTabWidget(this);
    pc_main->setObjectName(QStringLiteral("pc_main"));
    // The pages start without a parent and addTab reparents them into the tab widget. The order of
    // the two addTab calls makes ts_general page 0, which the "pc_main.Pages[0]" row relies on.
    ts_general = new QWidget;
    ts_general->setObjectName(QStringLiteral("ts_general"));
    ts_mail = new QWidget;
    ts_mail->setObjectName(QStringLiteral("ts_mail"));
    pc_main->addTab(ts_general, QStringLiteral("Allgemein"));
    pc_main->addTab(ts_mail, QStringLiteral("Mail"));
    layout->addWidget(pc_main);
    cb_language = new QComboBox(this);
    cb_language->setObjectName(QStringLiteral("cb_language"));
    cb_language->addItems({QStringLiteral("deutsch"), QStringLiteral("englisch")});
    layout->addWidget(cb_language);
    lb_times = new QListWidget(this);
    lb_times->setObjectName(QStringLiteral("lb_times"));
    lb_times->addItems({QStringLiteral("00:00")});
    layout->addWidget(lb_times);
    se_days = new QSpinBox(this);
    se_days->setObjectName(QStringLiteral("se_days"));
    layout->addWidget(se_days);

    // Entry order matters for the index rows: Backup is Items[0], the "Weitere" sub-menu Items[1],
    // Beenden Items[2]. So Items[3] is the first index past the end.
    pm_tray = new QMenu(this);
    pm_tray->setObjectName(QStringLiteral("pm_tray"));
    a_backup = pm_tray->addAction(QStringLiteral("Backup"));
    a_backup->setObjectName(QStringLiteral("a_backup"));
    m_more = pm_tray->addMenu(QStringLiteral("Weitere"));
    m_more->setObjectName(QStringLiteral("m_more"));
    a_quit = pm_tray->addAction(QStringLiteral("Beenden"));
    a_quit->setObjectName(QStringLiteral("a_quit"));
  }
};

} // namespace

// Slots run in declaration order and share one sync object, so the language one test leaves behind
// carries into the next; each test therefore sets its own language first.
class tst_LangWidgets : public QObject {
  Q_OBJECT
private slots:
  // Runs once before every other slot, so the adapter is in place for all the lookups and reads
  // below.
  void initTestCase() { installLangWidgetAdapter(); }
  void widgetTargets_data();
  void widgetTargets();
  void indexBeyondTheMenuEndsThePass();
  void attachLoadsACompiledInScript();
  void messageBoxes_data();
  void messageBoxes();
  void openButtonBoxFollowsALanguageChange();
  void shortcutKeyNames();
  void fileDialogSpeaksTheLanguage();
  void messageBoxCaptionReadable();

private:
  // Created with the test object, before initTestCase, and used by every slot to switch the
  // language.
  std::unique_ptr<TMultilanguageSync> sync = std::make_unique<TMultilanguageSync>();
};

// Each row has a script line, a target path read back through lang::readTargetValue, and the text
// expected there. Targets mix Qt property names (text, title, toolTip) with script names (Caption,
// Items).
void tst_LangWidgets::widgetTargets_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("target");
  QTest::addColumn<QString>("expected");
  QTest::newRow("window title") << "Caption = 'Test window'" << "Caption" << "Test window";
  QTest::newRow("button in a group box") << "b_ok.Caption = '&Apply'" << "b_ok.text" << "&Apply";
  QTest::newRow("check box") << "cb_active.Caption = 'Active'" << "cb_active.text" << "Active";
  QTest::newRow("label") << "lbl_info.Caption = 'Note'" << "lbl_info.text" << "Note";
  QTest::newRow("group box title") << "gb_mail.Caption = 'Mail'" << "gb_mail.title" << "Mail";
  QTest::newRow("tab page") << "ts_mail.Caption = 'Messages'" << "ts_mail.Caption" << "Messages";
  QTest::newRow("tab page by index") << "pc_main.Pages[0].Caption = 'General'" << "ts_general.Caption" << "General";
  QTest::newRow("menu title") << "m_more.Caption = 'More'" << "m_more.title" << "More";
  QTest::newRow("action") << "a_quit.Caption = '&Quit'" << "a_quit.text" << "&Quit";
  QTest::newRow("menu item by index") << "pm_tray.Items[0].Caption = 'Back up'" << "a_backup.text" << "Back up";
  QTest::newRow("sub-menu by index") << "pm_tray.Items[1].Caption = 'Other'" << "m_more.title" << "Other";
  QTest::newRow("hint") << "b_ok.Hint = 'Applies'" << "b_ok.toolTip" << "Applies";
  QTest::newRow("action hint") << "a_quit.Hint = 'Ends'" << "a_quit.toolTip" << "Ends";
  // The doubled backslash puts a literal backslash-n into the script. Read back, the items come
  // joined by CR LF, for example "german\r\nenglish\r\nfrench" for three items.
  QTest::newRow("combo items") << "cb_language.Items = 'german\\nenglish\\nfrench'" << "cb_language.Items"
                               << "german\r\nenglish\r\nfrench";
  QTest::newRow("list items") << "lb_times.Items = '01:00\\n02:00'" << "lb_times.Items" << "01:00\r\n02:00";
  // 99999999999 does not fit a 32-bit int. The row expects no error, since widgetTargets checks
  // lastError, and a_backup keeps its design text "Backup".
  QTest::newRow("index that does not read") << "pm_tray.Items[99999999999].Caption = 'x'" << "a_backup.text" << "Backup";
  // A colour name assigned to an int property is expected as its RGB value; 0x00008B is 139.
  QTest::newRow("Qt colour name on an int") << "se_days.Maximum = darkBlue" << "se_days.maximum"
                                            << QString::number(0x00008B);
  // rgb() puts the alpha in the top byte, so the mask keeps only red, green and blue. An opaque
  // 0xFFF0F0F0 gives 0xF0F0F0, that is 15790320.
  QTest::newRow("colour name on an int") << "se_days.Maximum = 'clBtnFace'" << "se_days.maximum"
                                         << QString::number(QApplication::palette().button().color().rgb() & 0xFFFFFF);
}

// Each row builds a fresh window and script. The trailing a_backup.Hint line is checked last to
// prove the pass went on past the row's line. For the unreadable index row, this shows that such
// an index does not end the pass.
void tst_LangWidgets::widgetTargets() {
  QFETCH(QString, line);
  QFETCH(QString, target);
  QFETCH(QString, expected);
  sync->setLanguage(QStringLiteral("english"));
  TestWindow w;
  // Not deleted explicitly: the window is its parent and destroys it at the end of the row.
  auto* lng = new TMultilanguage(&w);
  lng->setScript({QStringLiteral("[english]"), line, QStringLiteral("a_backup.Hint = 'went on'")});
  QVERIFY(lng->lastError().isEmpty());
  QCOMPARE(lang::readTargetValue(&w, target), expected);
  QCOMPARE(w.a_backup->toolTip(), QStringLiteral("went on"));
}

// An index beyond the menu's entries ends the pass (and says so), without
// bringing the window down.
void tst_LangWidgets::indexBeyondTheMenuEndsThePass() {
  // Same setup as widgetTargets, but Items[3] is one past the menu's three entries. Unlike the
  // unreadable index, this one stops the pass.
  sync->setLanguage(QStringLiteral("english"));
  TestWindow w;
  auto* lng = new TMultilanguage(&w);
  lng->setScript({QStringLiteral("[english]"), QStringLiteral("b_ok.Caption = 'before'"),
                  QStringLiteral("pm_tray.Items[3].Caption = 'x'"), QStringLiteral("lbl_info.Caption = 'after'")});
  // The error text must name the index. b_ok, before the bad line, takes its new text; lbl_info,
  // after it, keeps "Info".
  QVERIFY(lng->lastError().contains(QLatin1String("3")));
  QCOMPARE(w.b_ok->text(), QStringLiteral("before"));
  QCOMPARE(w.lbl_info->text(), QStringLiteral("Info"));
}

// A window's script is a compiled-in resource, read when the component is
// attached; a missing one leaves the window with its design texts.
void tst_LangWidgets::attachLoadsACompiledInScript() {
  sync->setLanguage(QStringLiteral("english"));
  TestWindow w;
  // The returned component is named "lng". Its constants can be read with GetValue in the current
  // language, here "Done" for MSG_DONE in English.
  TMultilanguage* lng = attachLanguage(&w, QStringLiteral(":/lang/f_konstanten.lng"));
  QCOMPARE(lng->objectName(), QStringLiteral("lng"));
  QCOMPARE(lng->GetValue(QStringLiteral("MSG_DONE")), QStringLiteral("Done"));
  // A missing resource still yields a component, with an empty script and no error, so the window
  // keeps its design texts.
  TMultilanguage* missing = attachLanguage(&w, QStringLiteral(":/lang/no_such_window.lng"));
  QVERIFY(missing->Script().isEmpty());
  QVERIFY(missing->lastError().isEmpty());
}

// The type goes through the table as int and is cast back in messageBoxes. The "-" row expects
// German texts.
void tst_LangWidgets::messageBoxes_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("yes");
  QTest::addColumn<QString>("no");
  QTest::newRow("english confirmation") << "english" << int(TMsgDlgType::mtConfirmation) << "Confirmation" << "&Yes" << "&No";
  QTest::newRow("german warning") << "german" << int(TMsgDlgType::mtWarning) << "Warnung" << "&Ja" << "&Nein";
  QTest::newRow("italian error") << "italian" << int(TMsgDlgType::mtError) << "Errore" << "&Si" << "&No";
  QTest::newRow("french information") << "french" << int(TMsgDlgType::mtInformation) << "Information" << "&Oui" << "&Non";
  QTest::newRow("czech confirmation") << "czech" << int(TMsgDlgType::mtConfirmation) << QString::fromUtf8("Potvrzení")
                                      << "&Ano" << "&Ne";
  QTest::newRow("a language without texts answers German") << "-" << int(TMsgDlgType::mtConfirmation) << "Bestätigung"
                                                            << "&Ja" << "&Nein";
}

// The box has no parent, so the unique_ptr owns it. The texts are checked after show().
void tst_LangWidgets::messageBoxes() {
  QFETCH(QString, language);
  QFETCH(int, type);
  QFETCH(QString, title);
  QFETCH(QString, yes);
  QFETCH(QString, no);
  sync->setLanguage(language);
  std::unique_ptr<QMessageBox> box(createMessageDlg(nullptr, QStringLiteral("?"), TMsgDlgType(type),
                                                    QMessageBox::Yes | QMessageBox::No));
  box->show();
  QCOMPARE(box->windowTitle(), title);
  QCOMPARE(box->button(QMessageBox::Yes)->text(), yes);
  QCOMPARE(box->button(QMessageBox::No)->text(), no);

  // A plain QDialogButtonBox built without any of the project's helpers must show the same Yes and
  // No texts as the message box.
  QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No);
  QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text(), yes);
  QCOMPARE(buttons.button(QDialogButtonBox::No)->text(), no);
}

// The box exists before the switch to French, so its Cancel text has to be replaced later.
// QTRY_COMPARE keeps processing events and retrying until the text matches or the timeout runs
// out.
void tst_LangWidgets::openButtonBoxFollowsALanguageChange() {
  sync->setLanguage(QStringLiteral("german"));
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
  sync->setLanguage(QStringLiteral("french"));
  QTRY_COMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));
}

void tst_LangWidgets::shortcutKeyNames() {
  // One sequence is read in both languages: NativeText follows the language, while PortableText
  // stays the same throughout.
  const QKeySequence seq(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete);
  sync->setLanguage(QStringLiteral("german"));
  QCOMPARE(seq.toString(QKeySequence::NativeText), QStringLiteral("Strg+Umschalt+Entf"));
  sync->setLanguage(QStringLiteral("english"));
  QCOMPARE(seq.toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Shift+Del"));
  // The portable form that settings store never changes.
  QCOMPARE(seq.toString(QKeySequence::PortableText), QStringLiteral("Ctrl+Shift+Del"));
}

// Qt's own file dialog: labels and buttons in the configured language,
// following a change while it is open; a language the catalogue has no
// texts for gets German throughout, like the message boxes.
void tst_LangWidgets::fileDialogSpeaksTheLanguage() {
  sync->setLanguage(QStringLiteral("german"));
  // DontUseNativeDialog gives Qt's widget dialog, whose children such as lookInLabel and buttonBox
  // can be found by name. AcceptSave makes the accept button a Save button.
  QFileDialog dlg(nullptr, QString(), QDir::tempPath());
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.show();
  // Looks children up only once the dialog is on screen.
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  // A missing label yields "(no lookInLabel)" and so on, so the comparison fails naming the child
  // instead of dereferencing null.
  auto label = [&dlg](const char* name) {
    auto* l = dlg.findChild<QLabel*>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("(no %1)").arg(QLatin1String(name));
  };
  auto* buttons = dlg.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QVERIFY(buttons);
  auto button = [buttons](QDialogButtonBox::StandardButton b) {
    QPushButton* p = buttons->button(b);
    // Dropping '&' makes the comparison independent of where a language places the mnemonic.
    return p ? p->text().remove(QLatin1Char('&')) : QString();
  };
  QCOMPARE(label("lookInLabel"), QStringLiteral("Suchen in:"));
  QCOMPARE(label("fileTypeLabel"), QStringLiteral("Dateien des Typs:"));
  QCOMPARE(button(QDialogButtonBox::Cancel), QStringLiteral("Abbrechen"));
  QCOMPARE(button(QDialogButtonBox::Save), QStringLiteral("Speichern"));
  QCOMPARE(dlg.findChild<QToolButton*>(QStringLiteral("backButton"))->toolTip(), QStringLiteral("Zurück"));

  // Only the first check after each switch retries. The checks after it expect the buttons to have
  // changed by the time the label has.
  sync->setLanguage(QStringLiteral("french"));
  QTRY_COMPARE(label("lookInLabel"), QStringLiteral("Voir dans :"));
  QCOMPARE(button(QDialogButtonBox::Save), QStringLiteral("Enregistrer"));
  QCOMPARE(button(QDialogButtonBox::Cancel), QStringLiteral("Annuler"));

  sync->setLanguage(QStringLiteral("czech"));
  QTRY_COMPARE(label("lookInLabel"), QStringLiteral("Hledat v:"));
  QCOMPARE(button(QDialogButtonBox::Cancel), QString::fromUtf8("Zrušit"));
  QCOMPARE(button(QDialogButtonBox::Save), QString::fromUtf8("Uložit"));

  sync->setLanguage(QStringLiteral("italian"));
  QTRY_COMPARE(label("lookInLabel"), QStringLiteral("Cerca in:"));
  QCOMPARE(button(QDialogButtonBox::Cancel), QStringLiteral("Annulla"));

  // A language without texts: German, Qt's own texts included.
  sync->setLanguage(QStringLiteral("-"));
  QTRY_COMPARE(label("lookInLabel"), QStringLiteral("Suchen in:"));
  QCOMPARE(button(QDialogButtonBox::Cancel), QStringLiteral("Abbrechen"));

  sync->setLanguage(QStringLiteral("english"));
  QTRY_COMPARE(label("lookInLabel"), QStringLiteral("Look in:"));
  QCOMPARE(button(QDialogButtonBox::Save), QStringLiteral("Save"));
}

// The frame shows the caption with the program's name appended; a box with
// a short text must still be wide enough for all of it and the frame's
// buttons (it used to be cut to "Warn… ckup").
void tst_LangWidgets::messageBoxCaptionReadable() {
  // The display name is appended to the frame caption. It is cleared again at the end so later
  // code does not see it.
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Norvik Backup"));
  sync->setLanguage(QStringLiteral("german"));
  for (TMsgDlgType type : {TMsgDlgType::mtWarning, TMsgDlgType::mtConfirmation}) {
    std::unique_ptr<QMessageBox> box(createMessageDlg(nullptr, QStringLiteral("Nein?"), type, QMessageBox::Ok));
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // Expected form: the dialog type's title, a space, an em dash, a space and the display name.
    const QString caption = shownCaption(box->windowTitle());
    QCOMPARE(caption, msgDlgTitle(type) + QStringLiteral(" \u2014 Norvik Backup"));
    // The caption's width in the bold title-bar font plus 100 pixels for the frame's buttons. For
    // example, a caption 180 pixels wide needs a box at least 280 wide.
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    const int needed = QFontMetrics(bold).horizontalAdvance(caption) + 100;
    QVERIFY2(box->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(needed)));
    // A change of layout keeps the width.
    box->setText(QStringLiteral("Ja"));
    QCoreApplication::sendPostedEvents();
    QTRY_VERIFY(box->width() >= needed);
  }
  QGuiApplication::setApplicationDisplayName(QString());
}

// The moc include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_LangWidgets)
#include "tst_langwidgets.moc"
