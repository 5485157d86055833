/*
 * Resolves script targets such as "Panel1.Button1.Caption" to a property and converts text to and
 * from its value. resolveTarget splits off the property name, and walkPath finds the object: first
 * by objectName through findOwned, then through object-typed properties or collections from hooks.
 * findProperty asks the registered hooks, newest first, before the meta-object properties and the
 * Caption/Hint aliases. readTargetValue and applyValue build on these steps, and both hook lists
 * are shared under one read-write lock.
 */
#include "lang/langtarget.h"

#include "lang/langscript.h"
#include "lang/langvalue.h"

#include <QLocale>
#include <QMetaEnum>
#include <QMetaObject>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QStringList>

#include <deque>

namespace lang {

// A real property is read through the meta-object; otherwise the adapter's read function is used,
// and without either the result is an empty QVariant.
QVariant TargetProperty::value() const {
  if (!object)
    return {};
  if (meta.isValid())
    return meta.read(object);
  return read ? read() : QVariant();
}

// Returns false without an object or without any writer; for a real property the result is whether
// Qt accepted the write.
bool TargetProperty::setValue(const QVariant& v) const {
  if (!object)
    return false;
  if (meta.isValid())
    return meta.write(object, v);
  return write ? write(v) : false;
}

namespace {

QReadWriteLock hookLock;
QList<PropertyHook>& propertyHooks() {
  static QList<PropertyHook> hooks;
  return hooks;
}
QList<CollectionHook>& collectionHooks() {
  static QList<CollectionHook> hooks;
  return hooks;
}

std::optional<QObjectList> findCollection(QObject* obj, const QString& name) {
  // The hooks are copied under the read lock and run after it is released, so a hook that
  // registers another hook does not wait on the write lock while this thread holds a read lock.
  QList<CollectionHook> hooks;
  {
    QReadLocker lock(&hookLock);
    hooks = collectionHooks();
  }
  // Iterating from the back lets the most recently registered hook answer first; the first engaged
  // optional wins, even one holding an empty list.
  for (auto it = hooks.crbegin(); it != hooks.crend(); ++it) {
    if (auto items = (*it)(obj, name))
      return items;
  }
  return std::nullopt;
}

// A real Q_PROPERTY of obj named `name`, compared without regard to case.
QMetaProperty metaPropertyCaseBlind(const QObject* obj, const QString& name) {
  const QMetaObject* mo = obj->metaObject();
  // The first match in the meta-object's order wins, and that order starts with the base classes'
  // properties.
  for (int i = 0; i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    if (name.compare(QLatin1String(p.name()), Qt::CaseInsensitive) == 0)
      return p;
  }
  return {};
}

bool isPointerToQObject(const QMetaType& t) {
  return t.flags().testFlag(QMetaType::PointerToQObject);
}

bool carriesOwnTranslation(const QObject* obj) {
  // Only direct children are checked, so a translation component deeper down does not make the
  // object a unit of its own.
  for (const QObject* c : obj->children()) {
    if (c->inherits("TMultilanguage"))
      return true;
  }
  return false;
}

// The object named `name` (case-blind) among the descendants of owner,
// nearest first. A nested window that carries its own translation component
// is a unit of its own: it can be found, but not searched through. Qt's
// own dialogs are no part of the window at all.
QObject* findOwned(QObject* owner, const QString& name) {
  if (name.isEmpty())
    return nullptr;
  // Breadth-first: a match nearer to owner wins over a deeper object of the same name.
  std::deque<QObject*> queue(owner->children().cbegin(), owner->children().cend());
  while (!queue.empty()) {
    QObject* o = queue.front();
    queue.pop_front();
    if (isQtDialog(o))
      continue;
    if (o->objectName().compare(name, Qt::CaseInsensitive) == 0)
      return o;
    // The object itself has already been compared by name above; only its children are left out of
    // the search.
    if (!carriesOwnTranslation(o))
      queue.insert(queue.end(), o->children().cbegin(), o->children().cend());
  }
  return nullptr;
}

// One property step of the second stage: "Name" or "Name[index]".
QObject* propertyStep(QObject* current, const QString& step, QString* error) {
  QString name = step;
  std::optional<qint32> index;
  // Example: "Items[2]" gives the name Items and the index text "2"; without a "]" the rest of the
  // step is taken as the index text, and the index is whatever parseInt32 yields for it.
  const qsizetype open = step.indexOf(QLatin1Char('['));
  if (open >= 0) {
    name = step.left(open);
    const qsizetype close = step.indexOf(QLatin1Char(']'), open + 1);
    const QString indexText = close < 0 ? step.mid(open + 1) : step.mid(open + 1, close - open - 1);
    index = parseInt32(indexText);
  }
  if (name.isEmpty())
    return nullptr;
  // A collection from a hook takes precedence over a property of the same name.
  if (auto items = findCollection(current, name)) {
    if (!index)
      return nullptr;  // a collection as such is no object to set things on
    // Example: with 3 items, "Items[3]" sets the error "List index out of bounds (3) in
    // "Items[3]"" and the walk ends with nullptr.
    if (*index < 0 || *index >= items->size()) {
      if (error)
        *error = QStringLiteral("List index out of bounds (%1) in \"%2\"").arg(*index).arg(step);
      return nullptr;
    }
    return items->at(*index);
  }
  const QMetaProperty p = metaPropertyCaseBlind(current, name);
  // Only an object-typed property can carry the path further; any other property ends the walk
  // with nullptr.
  if (!p.isValid() || !isPointerToQObject(p.metaType()))
    return nullptr;
  return p.read(current).value<QObject*>();
}

QObject* walkPath(QObject* root, const QString& path, QString* error) {
  if (!root)
    return nullptr;
  if (path.isEmpty())
    return root;
  const QStringList steps = path.split(QLatin1Char('.'));
  QObject* current = root;
  qsizetype i = 0;
  // First stage: the walk stays among descendants while each step names an owned object. The first
  // step that does not switches to properties for itself and every later step, never back to
  // names.
  for (; i < steps.size(); ++i) {
    QObject* next = findOwned(current, steps.at(i));
    if (!next)
      break;
    current = next;
  }
  // Stops once a step yields nullptr. For "Menu1.Items[0]", Menu1 is found by name and Items[0]
  // through a collection hook.
  for (; i < steps.size() && current; ++i)
    current = propertyStep(current, steps.at(i), error);
  return current;
}

QString keysAsSet(const QMetaEnum& e, int value) {
  QString keys = QString::fromLatin1(e.valueToKeys(value));
  // A value of 0 keeps no keys and reads as "[]"; otherwise keys such as "Bold|Italic" become
  // "[Bold,Italic]".
  if (value == 0)
    keys.clear();
  return QLatin1Char('[') + keys.replace(QLatin1Char('|'), QLatin1Char(',')) + QLatin1Char(']');
}

// These types are converted through scriptValueToInt in applyValue rather than through QVariant.
bool isIntegerType(int id) {
  switch (id) {
  case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
  case QMetaType::Short: case QMetaType::UShort: case QMetaType::LongLong:
  case QMetaType::ULongLong: case QMetaType::SChar: case QMetaType::UChar:
    return true;
  default:
    return false;
  }
}

QString conversionError(const QString& value, const QString& target) {
  return QStringLiteral("'%1' is not a valid value for %2").arg(value, target);
}

} // namespace

bool isQtDialog(const QObject* o) {
  // By class name, as this layer knows no widget: a dialog class whose most
  // derived class is Qt's own (ours are named T...).
  if (!o || !o->inherits("QDialog"))
    return false;
  const char* cls = o->metaObject()->className();
  // The second letter must be upper case: QFileDialog counts, while a class whose name starts with
  // Q and then a lower-case letter does not.
  return cls[0] == 'Q' && cls[1] >= 'A' && cls[1] <= 'Z';
}

void registerPropertyHook(PropertyHook hook) {
  // The write lock keeps out the readers, which copy the lists under the read lock.
  QWriteLocker lock(&hookLock);
  propertyHooks().append(std::move(hook));
}

void registerCollectionHook(CollectionHook hook) {
  QWriteLocker lock(&hookLock);
  collectionHooks().append(std::move(hook));
}

std::optional<TargetProperty> findProperty(QObject* obj, const QString& name, bool isRoot) {
  if (!obj || name.isEmpty())
    return std::nullopt;
  QList<PropertyHook> hooks;
  {
    QReadLocker lock(&hookLock);
    hooks = propertyHooks();
  }
  for (auto it = hooks.crbegin(); it != hooks.crend(); ++it) {
    if (auto p = (*it)(obj, name))
      return p;
  }
  TargetProperty tp;
  tp.object = obj;
  tp.meta = metaPropertyCaseBlind(obj, name);
  // A real property found without regard to case wins over the Caption and Hint aliases.
  if (tp.meta.isValid())
    return tp;
  // The names that scripts use for the texts every component shows.
  QStringList candidates;
  if (name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0) {
    // Example: Caption on the root tries windowTitle first, on a child text first; the first
    // candidate the object actually has is used.
    candidates = isRoot ? QStringList{QStringLiteral("windowTitle"), QStringLiteral("text"), QStringLiteral("title")}
                        : QStringList{QStringLiteral("text"), QStringLiteral("title"), QStringLiteral("windowTitle")};
  } else if (name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0) {
    candidates = {QStringLiteral("toolTip")};
  }
  for (const QString& c : candidates) {
    tp.meta = metaPropertyCaseBlind(obj, c);
    if (tp.meta.isValid())
      return tp;
  }
  return std::nullopt;
}

QObject* resolveObjectPath(QObject* root, const QString& path, QString* error) {
  return walkPath(root, path, error);
}

ResolvedTarget resolveTarget(QObject* root, const QString& target) {
  ResolvedTarget r;
  // Splitting at the last dot: "Panel1.Button1.Caption" gives the path "Panel1.Button1" and the
  // property Caption. Without a dot the path is empty, and walkPath returns root itself.
  const qsizetype dot = target.lastIndexOf(QLatin1Char('.'));
  const QString path = dot < 0 ? QString() : target.left(dot);
  r.property = dot < 0 ? target : target.mid(dot + 1);
  r.object = walkPath(root, path, &r.error);
  return r;
}

bool targetExists(QObject* root, const QString& target) {
  const ResolvedTarget r = resolveTarget(root, target);
  // r.object == root makes Caption stand for the window title when the target names a property of
  // the root.
  return r.object && findProperty(r.object, r.property, r.object == root).has_value();
}

QString readTargetValue(QObject* root, const QString& target) {
  const ResolvedTarget r = resolveTarget(root, target);
  if (!r.object)
    return QString();
  const auto p = findProperty(r.object, r.property, r.object == root);
  if (!p)
    return QString();
  const QVariant v = p->value();
  if (p->meta.isValid() && p->meta.isEnumType()) {
    const QMetaEnum e = p->meta.enumerator();
    const int iv = v.toInt();
    if (p->meta.isFlagType())
      return keysAsSet(e, iv);
    const char* key = e.valueToKey(iv);
    return key ? QString::fromLatin1(key) : QString::number(iv);
  }
  const int id = p->typeId();
  if (id == QMetaType::QStringList)
    return v.toStringList().join(QStringLiteral("\r\n"));
  if (isPointerToQObject(QMetaType(id))) {
    const QObject* o = v.value<QObject*>();
    // An object reference reads as the referenced object's name, which applyValue resolves again
    // as a path from the root.
    return o ? o->objectName() : QString();
  }
  return v.toString();
}

QString applyValue(QObject* root, const QString& target, const QString& value) {
  const ResolvedTarget r = resolveTarget(root, target);
  // An index error is reported although no object was resolved; every other failure to resolve
  // merely skips the value.
  if (!r.error.isEmpty())
    return r.error;
  if (!r.object)
    return QString();
  const auto p = findProperty(r.object, r.property, r.object == root);
  // A read-only real property is skipped silently; an adapter property is always attempted through
  // its write function.
  if (!p || (p->meta.isValid() && !p->meta.isWritable()))
    return QString();

  if (p->meta.isValid() && p->meta.isEnumType()) {
    const QMetaEnum e = p->meta.enumerator();
    bool ok = false;
    int v = 0;
    if (p->meta.isFlagType()) {
      QString members = value.trimmed();
      // Example: "[A, B]" loses its brackets, splits into A and B and is looked up as "A|B". "[]"
      // leaves no keys, so ok stays true and the flags are set to 0.
      if (members.startsWith(QLatin1Char('[')) && members.endsWith(QLatin1Char(']')))
        members = members.mid(1, members.size() - 2);
      QStringList keys;
      for (const QString& k : members.split(QLatin1Char(','), Qt::SkipEmptyParts))
        keys.append(k.trimmed());
      ok = true;
      if (!keys.isEmpty())
        v = e.keysToValue(keys.join(QLatin1Char('|')).toLatin1().constData(), &ok);
    } else {
      // A plain enumeration takes exactly one key, trimmed; an unknown key gives the conversion
      // error.
      v = e.keyToValue(value.trimmed().toLatin1().constData(), &ok);
    }
    if (!ok)
      return conversionError(value, target);
    p->setValue(QVariant(v));
    return QString();
  }

  const int id = p->typeId();
  if (isIntegerType(id)) {
    // An integer that scriptValueToInt cannot read is skipped without an error, unlike the boolean
    // and floating-point cases below.
    if (const auto v = scriptValueToInt(value))
      p->setValue(QVariant(*v));
    return QString();
  }
  switch (id) {
  case QMetaType::QString:
    p->setValue(value);
    return QString();
  case QMetaType::QByteArray:
    p->setValue(value.toUtf8());
    return QString();
  case QMetaType::QStringList:
    // Any of the three line-break forms splits the text into items.
    p->setValue(value.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))));
    return QString();
  case QMetaType::Bool: {
    const QString t = value.trimmed();
    // Only True or False, in any case, are accepted; text such as 1 or 0 is a conversion error.
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
      p->setValue(true);
    else if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
      p->setValue(false);
    else
      return conversionError(value, target);
    return QString();
  }
  case QMetaType::Double:
  case QMetaType::Float: {
    bool ok = false;
    // The C locale fixes the decimal point to ".", whatever the user's locale: "2.5" converts,
    // "2,5" does not.
    const double d = QLocale::c().toDouble(value.trimmed(), &ok);
    if (!ok)
      return conversionError(value, target);
    p->setValue(d);
    return QString();
  }
  case QMetaType::QChar:
    // Exactly one character is required, so an empty value is an error.
    if (value.size() != 1)
      return conversionError(value, target);
    p->setValue(value.at(0));
    return QString();
  case QMetaType::QColor: {
    // Colours are integers in scripts (names or numbers), or any text that
    // Qt reads as a colour.
    QString text = value;
    if (const auto v = scriptValueToInt(value))
      text = QStringLiteral("#%1").arg(static_cast<quint32>(*v) & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
    QVariant cv(text);
    // A text that does not convert to a colour leaves the property unchanged, without an error.
    if (cv.convert(QMetaType(id)))
      p->setValue(cv);
    return QString();
  }
  default:
    break;
  }
  if (isPointerToQObject(QMetaType(id))) {
    // The value is an object path from the root. An object that is not of the property's class, or
    // no object at all, sets the pointer to null.
    QObject* o = walkPath(root, value, nullptr);
    const QMetaObject* wanted = QMetaType(id).metaObject();
    if (o && wanted && !o->metaObject()->inherits(wanted))
      o = nullptr;
    p->setValue(QVariant(QMetaType(id), &o));
    return QString();
  }
  QVariant cv(value);
  // Any other type goes through QVariant's conversion, and a conversion that fails is skipped
  // silently.
  if (cv.convert(QMetaType(id)))
    p->setValue(cv);
  return QString();
}

} // namespace lang
