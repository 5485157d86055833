#include "lang/konstanten.h"

#include "lang/langscript.h"
#include "lang/librarytexts.h"
#include "lang/multilanguage.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

static void initCatalogueResources() { Q_INIT_RESOURCE(lang); }

namespace {
std::atomic<Tf_konstanten*> catalogue{nullptr};

const QStringList kNoTransScript = {
    QStringLiteral("[german]"), QString(), QStringLiteral("[english]"), QString(),
    QStringLiteral("[french]"), QString(), QStringLiteral("[italian]"),
};
} // namespace

Tf_konstanten::Tf_konstanten(QObject* parent) : QObject(parent) {
  initCatalogueResources();
  setObjectName(QStringLiteral("f_konstanten"));
  // As with every window: the components get their stored settings, the
  // load-time pass runs, and only then the creation handler. The pass runs
  // before germanScript exists, so it overrides none of Qt's texts.
  lng = new TMultilanguage(this, QStringLiteral(":/lang/f_konstanten.lng"));
  connect(lng, &TMultilanguage::OnTranslate, this, &Tf_konstanten::lngTranslate, Qt::DirectConnection);
  lng_notrans = new TMultilanguage(this);
  lng_notrans->setObjectName(QStringLiteral("lng_notrans"));
  lng_notrans->appendScript(kNoTransScript);
  lng->Loaded();
  lng_notrans->Loaded();
  FormCreate();
}

Tf_konstanten::~Tf_konstanten() {
  FormDestroy();
  Tf_konstanten* self = this;
  catalogue.compare_exchange_strong(self, nullptr);
}

void Tf_konstanten::FormCreate() {
  auto* german = new QStringList;
  lang::selectSection(lng->Script(), *german, QStringLiteral("german"));
  germanScript = german;
}

void Tf_konstanten::FormDestroy() {
  delete germanScript;
  germanScript = nullptr;
}

QString Tf_konstanten::getGermanText(const QString& key) const {
  return germanScript ? lang::findValue(*germanScript, key) : QString();
}

void Tf_konstanten::lngTranslate(TMultilanguage*) {
  if (germanScript)
    patchLibraryTexts();
}

void Tf_konstanten::patchLibraryTexts() {
  for (const QString& name : lang::libraryTextNames())
    lang::setResourceText(name, getMessageText(name));
  // Qt's dialogs in the language the catalogue speaks: a language without
  // texts of its own gets the German ones, and Qt's German with them, so
  // that no dialog mixes two languages. The catalogue's texts, installed
  // again after it, stay in front.
  lang::setQtLanguage(lng->fSelected().isEmpty() ? QStringLiteral("german") : lng->Language());
  lang::refreshLibraryTranslator();
}

Tf_konstanten* ensureMessageCatalogue() {
  if (Tf_konstanten* c = catalogue.load(std::memory_order_acquire))
    return c;
  // Created once, on whichever thread asks first; it then belongs to the
  // GUI thread like every other window.
  static Tf_konstanten* const created = [] {
    auto* c = new Tf_konstanten;
    if (QCoreApplication::instance() && c->thread() != QCoreApplication::instance()->thread())
      c->moveToThread(QCoreApplication::instance()->thread());
    catalogue.store(c, std::memory_order_release);
    return c;
  }();
  Q_UNUSED(created);
  return catalogue.load(std::memory_order_acquire);
}

QString getMessageText(const QString& key) {
  Tf_konstanten* c = ensureMessageCatalogue();
  if (!c)
    return QString();
  QString text = c->lng->GetValue(key);
  if (text.isEmpty())
    text = c->getGermanText(key);
  return text;
}

QString getMessageTextIn(const QString& key, const QString& language) {
  Tf_konstanten* c = ensureMessageCatalogue();
  if (!c)
    return QString();
  QStringList section;
  lang::selectSection(c->lng->Script(), section, language);
  const QString text = lang::findValue(section, key);
  return text.isEmpty() ? c->getGermanText(key) : text;
}

QString getMessageTextWith(const QString& key, const QString& value) {
  QString text = getMessageText(key);
  return text.contains(QLatin1String("%s")) ? text.replace(QLatin1String("%s"), value)
                                            : text + QLatin1Char(' ') + value;
}
