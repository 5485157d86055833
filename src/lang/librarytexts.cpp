/*
 * Lets a message catalogue replace texts that Qt itself shows: standard buttons, shortcut key
 * names, and the captions of file, font and print-preview dialogs. setResourceText stores a text
 * under a catalogue name in a lock-guarded hash and makes sure one LibraryTextTranslator is
 * installed in the current application. That translator maps Qt's (context, source) pairs through
 * kQtTexts to a name and answers with the stored text. refreshLibraryTranslator re-installs it so
 * it is asked first again, and setQtLanguage swaps in Qt's own qtbase translation file.
 */
#include "lang/librarytexts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QMutex>
#include <QReadWriteLock>
#include <QTranslator>

namespace lang {

namespace {

// The catalogue names whose texts can be overridden, grouped by where they appear.
// libraryTextNames hands out this list as it is.
const QStringList kNames = {
    // printing
    QStringLiteral("SPrinting"), QStringLiteral("SInvalidPrinter"),
    // buttons of standard dialogs
    QStringLiteral("SOKButton"), QStringLiteral("SCancelButton"), QStringLiteral("SYesButton"),
    QStringLiteral("SNoButton"), QStringLiteral("SHelpButton"), QStringLiteral("SCloseButton"),
    QStringLiteral("SIgnoreButton"), QStringLiteral("SRetryButton"), QStringLiteral("SAbortButton"),
    QStringLiteral("SAllButton"),
    // input errors of grids and masked edits
    QStringLiteral("SInvalidCurrentItem"), QStringLiteral("SMaskErr"), QStringLiteral("SMaskEditErr"),
    // message boxes: titles, then buttons
    QStringLiteral("SMsgDlgWarning"), QStringLiteral("SMsgDlgError"), QStringLiteral("SMsgDlgInformation"),
    QStringLiteral("SMsgDlgConfirm"), QStringLiteral("SMsgDlgYes"), QStringLiteral("SMsgDlgNo"),
    QStringLiteral("SMsgDlgOK"), QStringLiteral("SMsgDlgCancel"), QStringLiteral("SMsgDlgHelp"),
    QStringLiteral("SMsgDlgHelpNone"), QStringLiteral("SMsgDlgHelpHelp"), QStringLiteral("SMsgDlgAbort"),
    QStringLiteral("SMsgDlgRetry"), QStringLiteral("SMsgDlgIgnore"), QStringLiteral("SMsgDlgAll"),
    QStringLiteral("SMsgDlgNoToAll"), QStringLiteral("SMsgDlgYesToAll"),
    // key names in shortcuts
    QStringLiteral("SmkcBkSp"), QStringLiteral("SmkcTab"), QStringLiteral("SmkcEsc"),
    QStringLiteral("SmkcEnter"), QStringLiteral("SmkcSpace"), QStringLiteral("SmkcPgUp"),
    QStringLiteral("SmkcPgDn"), QStringLiteral("SmkcEnd"), QStringLiteral("SmkcHome"),
    QStringLiteral("SmkcLeft"), QStringLiteral("SmkcUp"), QStringLiteral("SmkcRight"),
    QStringLiteral("SmkcDown"), QStringLiteral("SmkcIns"), QStringLiteral("SmkcDel"),
    QStringLiteral("SmkcShift"), QStringLiteral("SmkcCtrl"), QStringLiteral("SmkcAlt"),
    // miscellaneous
    QStringLiteral("srUnknown"), QStringLiteral("srNone"), QStringLiteral("SOutOfRange"),
    QStringLiteral("SDateEncodeError"), QStringLiteral("SDefaultFilter"), QStringLiteral("sAllFilter"),
    QStringLiteral("SNoVolumeLabel"),
    // directory and file selection
    QStringLiteral("SConfirmCreateDir"), QStringLiteral("SSelectDirCap"), QStringLiteral("SDirNameCap"),
    QStringLiteral("SDrivesCap"), QStringLiteral("SDirsCap"), QStringLiteral("SFilesCap"),
    QStringLiteral("SNetworkCap"),
    // settings files, previews, font styles
    QStringLiteral("SIniFileWriteError"), QStringLiteral("SUntitled"), QStringLiteral("SPreviewLabel"),
    QStringLiteral("SBoldItalicFont"), QStringLiteral("SBoldFont"), QStringLiteral("SItalicFont"),
    QStringLiteral("SRegularFont"),
    // service control
    QStringLiteral("SServiceFailed"), QStringLiteral("SExecute"), QStringLiteral("SStart"),
    QStringLiteral("SStop"), QStringLiteral("SPause"), QStringLiteral("SContinue"),
    QStringLiteral("SInterrogate"), QStringLiteral("SShutdown"), QStringLiteral("SCustomError"),
    QStringLiteral("SServiceInstallOK"), QStringLiteral("SServiceInstallFailed"),
    QStringLiteral("SServiceUninstallOK"), QStringLiteral("SServiceUninstallFailed"),
    // key/value lists
    QStringLiteral("SKeyCaption"), QStringLiteral("SValueCaption"), QStringLiteral("SKeyConflict"),
    // mail, download, names, customising, settings
    QStringLiteral("SSendError"), QStringLiteral("SErrorDownloadingURL"), QStringLiteral("SNoName"),
    QStringLiteral("SCustomize"), QStringLiteral("SUnableToSaveSettings"),
};

// Which catalogue name answers which of Qt's own texts (context, source).
struct QtText {
  const char* context;
  // Matched exactly as Qt passes it, including the "&" mnemonic marks.
  const char* source;
  // The catalogue name whose slot answers this text. Rows may share a name: "Return" and "Enter"
  // both use SmkcEnter.
  const char* name;
};
// Only these pairs are answered. Any other text Qt asks for falls through to the next translator
// or to Qt's source text.
const QtText kQtTexts[] = {
    {"QPlatformTheme", "OK", "SMsgDlgOK"},
    {"QPlatformTheme", "Cancel", "SMsgDlgCancel"},
    {"QPlatformTheme", "&Yes", "SMsgDlgYes"},
    {"QPlatformTheme", "&No", "SMsgDlgNo"},
    {"QPlatformTheme", "Help", "SMsgDlgHelp"},
    {"QPlatformTheme", "Close", "SCloseButton"},
    {"QPlatformTheme", "Ignore", "SMsgDlgIgnore"},
    {"QPlatformTheme", "Retry", "SMsgDlgRetry"},
    {"QPlatformTheme", "Abort", "SMsgDlgAbort"},
    {"QPlatformTheme", "Yes to &All", "SMsgDlgYesToAll"},
    {"QPlatformTheme", "N&o to All", "SMsgDlgNoToAll"},
    {"QShortcut", "Backspace", "SmkcBkSp"},
    {"QShortcut", "Tab", "SmkcTab"},
    {"QShortcut", "Esc", "SmkcEsc"},
    {"QShortcut", "Return", "SmkcEnter"},
    {"QShortcut", "Enter", "SmkcEnter"},
    {"QShortcut", "Space", "SmkcSpace"},
    {"QShortcut", "PgUp", "SmkcPgUp"},
    {"QShortcut", "PgDown", "SmkcPgDn"},
    {"QShortcut", "End", "SmkcEnd"},
    {"QShortcut", "Home", "SmkcHome"},
    {"QShortcut", "Left", "SmkcLeft"},
    {"QShortcut", "Up", "SmkcUp"},
    {"QShortcut", "Right", "SmkcRight"},
    {"QShortcut", "Down", "SmkcDown"},
    {"QShortcut", "Ins", "SmkcIns"},
    {"QShortcut", "Del", "SmkcDel"},
    {"QShortcut", "Shift", "SmkcShift"},
    {"QShortcut", "Ctrl", "SmkcCtrl"},
    {"QShortcut", "Alt", "SmkcAlt"},
    {"QFileDialog", "All Files (*)", "SDefaultFilter"},
    {"QFileDialog", "Find Directory", "SSelectDirCap"},
    {"QFileDialog", "Directory:", "SDirNameCap"},
    {"QFileDialog", "Directories", "SDirsCap"},
    {"QFileDialog", "Files", "SFilesCap"},
    {"QFontDatabase", "Normal", "SRegularFont"},
    {"QFontDatabase", "Bold", "SBoldFont"},
    {"QFontDatabase", "Italic", "SItalicFont"},
    {"QFontDatabase", "Bold Italic", "SBoldItalicFont"},
    {"QPrintPreviewDialog", "Print Preview", "SPreviewLabel"},
    {"QPrintWidget", "Preview", "SPreviewLabel"},
};

// Guards textSlots: libraryText, and so translate, take it shared, and setResourceText takes it
// exclusively.
QReadWriteLock slotLock;
QHash<QString, QString>& textSlots() {
  // Maps a catalogue name to its current text; a name never set reads as an empty string.
  static QHash<QString, QString> s;
  return s;
}

class LibraryTextTranslator : public QTranslator {
public:
  LibraryTextTranslator() {
    // The key joins context and source with '\x1f'. translate must build its lookup key the same
    // way, or nothing matches.
    for (const QtText& t : kQtTexts)
      fMap.insert(QString::fromLatin1(t.context) + QLatin1Char('\x1f') + QString::fromLatin1(t.source),
                  QString::fromLatin1(t.name));
  }

  QString translate(const char* context, const char* sourceText, const char*, int) const override {
    // Without both parts no key can be formed. An empty result makes Qt try the next translator or
    // keep its source text.
    if (!context || !sourceText)
      return QString();
    // The source is decoded as UTF-8, while the table keys were built from Latin-1. The two agree
    // for the plain ASCII sources listed in kQtTexts.
    const QString name = fMap.value(QString::fromLatin1(context) + QLatin1Char('\x1f') +
                                    QString::fromUtf8(sourceText));
    if (name.isEmpty())
      return QString();
    // A mapped name whose slot is still empty yields an empty text here, which again lets Qt fall
    // back.
    QString text = libraryText(name);
    // Qt joins key names with its own "+": a name written with a trailing
    // "+" (as in "Ctrl+") would show it twice.
    if (qstrcmp(context, "QShortcut") == 0 && text.size() > 1 && text.endsWith(QLatin1Char('+')))
      text.chop(1);
    return text;
  }

  // A QTranslator with no loaded file counts as empty by default. This one answers from fMap and
  // the slots, so it reports itself non-empty.
  bool isEmpty() const override { return false; }

private:
  // Holds the context '\x1f' source key mapped to the catalogue name. It is filled once in the
  // constructor and only read afterwards.
  QHash<QString, QString> fMap;
};

// Serialises installing and removing translators; installIfNeeded's callers,
// refreshLibraryTranslator and setQtLanguage all hold it.
QMutex installMutex;
LibraryTextTranslator* translator = nullptr;  // lives until the program ends
// The application the translator was last installed in. A different QCoreApplication instance gets
// the same translator installed again.
QCoreApplication* installedIn = nullptr;

// Caller holds installMutex.
void installIfNeeded() {
  QCoreApplication* app = QCoreApplication::instance();
  // With no application there is nothing to install into. The text stays in its slot and is used
  // once a later call installs the translator.
  if (!app || app == installedIn)
    return;
  if (!translator)
    translator = new LibraryTextTranslator;
  // installTranslator sends LanguageChange, so widgets that are already open re-read their texts
  // on this first install.
  QCoreApplication::installTranslator(translator);
  installedIn = app;
}

QTranslator* qtTranslator = nullptr;  // Qt's own texts in the language

} // namespace

const QStringList& libraryTextNames() { return kNames; }

QString libraryText(const QString& name) {
  QReadLocker lock(&slotLock);
  return textSlots().value(name);
}

void setResourceText(const QString& name, const QString& text) {
  {
    // The slot is written and its lock released before installMutex is taken. The two locks are
    // never held together, and the translator already finds the new text when it is installed.
    QWriteLocker lock(&slotLock);
    textSlots().insert(name, text);
  }
  QMutexLocker lock(&installMutex);
  installIfNeeded();
}

void refreshLibraryTranslator() {
  QMutexLocker lock(&installMutex);
  // If nothing is installed yet, or the application changed, a first install is enough; it already
  // sends LanguageChange.
  if (!translator || !QCoreApplication::instance() || QCoreApplication::instance() != installedIn) {
    installIfNeeded();
    return;
  }
  // Installing again sends LanguageChange, so open dialogs re-read their
  // standard texts.
  QCoreApplication::removeTranslator(translator);
  // Qt asks the most recently installed translator first, so this also puts the library texts
  // ahead of a qtbase translator that setQtLanguage installed later.
  QCoreApplication::installTranslator(translator);
}

QString qtTranslationFile(const QString& language) {
  static const QHash<QString, QString> codes = {
      {QStringLiteral("german"), QStringLiteral("de")},  {QStringLiteral("english"), QStringLiteral("en")},
      {QStringLiteral("french"), QStringLiteral("fr")},  {QStringLiteral("italian"), QStringLiteral("it")},
      {QStringLiteral("czech"), QStringLiteral("cs")},
  };
  // Case and surrounding blanks are ignored: " German " gives "de", and the path ends in
  // "/qtbase_de.qm". An unlisted language gives an empty path.
  const QString code = codes.value(language.trimmed().toLower());
  if (code.isEmpty())
    return QString();
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_%1.qm").arg(code);
}

bool setQtLanguage(const QString& language) {
  QMutexLocker lock(&installMutex);
  if (!QCoreApplication::instance())
    return false;
  // The previous Qt translation is dropped first, so an unknown language or a failed load below
  // leaves Qt showing its English texts.
  if (qtTranslator) {
    QCoreApplication::removeTranslator(qtTranslator);
    delete qtTranslator;
    qtTranslator = nullptr;
  }
  const QString file = qtTranslationFile(language);
  if (file.isEmpty())
    return false;
  auto* t = new QTranslator;
  // On a missing or unreadable file the new translator is deleted and qtTranslator stays null.
  if (!t->load(file)) {
    qWarning("Qt's own texts stay English: %s cannot be loaded", qUtf8Printable(file));
    delete t;
    return false;
  }
  qtTranslator = t;
  // Installed last, this translator is asked before the library translator until
  // refreshLibraryTranslator moves that one to the front again.
  QCoreApplication::installTranslator(qtTranslator);
  return true;
}

} // namespace lang
