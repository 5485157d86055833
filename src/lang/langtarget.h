#pragma once
// Finding and setting the property that a script target names, on Qt's
// object model: objects by objectName among an object's descendants, then
// properties through the meta-object system. The widgets layer adds its own
// mappings (tab texts, combo box items, menu actions) through the hooks
// below, so this file needs no widget header.
#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace lang {

// A property that a target names: either a real Q_PROPERTY of `object`, or a
// property that an adapter supplies (read and write functions and the type
// of its value, QString or QStringList).
struct TargetProperty {
  QObject* object = nullptr;
  QMetaProperty meta;                       // valid for a real property
  int virtualType = 0;                      // QMetaType id of an adapter property
  std::function<QVariant()> read;           // adapter property
  std::function<bool(const QVariant&)> write;

  bool isValid() const { return object && (meta.isValid() || virtualType != 0); }
  int typeId() const { return meta.isValid() ? meta.metaType().id() : virtualType; }
  QVariant value() const;
  bool setValue(const QVariant& v) const;
};

// Hooks of the widgets layer. A property hook may answer for (object, name)
// with a property; a collection hook may answer with the items of a
// collection (e.g. "Items" of a menu: its actions). Later hooks are asked
// first. Hooks are registered once at start-up, before any translation.
using PropertyHook = std::function<std::optional<TargetProperty>(QObject* obj, const QString& name)>;
using CollectionHook = std::function<std::optional<QObjectList>(QObject* obj, const QString& name)>;
void registerPropertyHook(PropertyHook hook);
void registerCollectionHook(CollectionHook hook);

// Whether o is one of Qt's own dialogs (file, print, message, input...):
// a window of its own that merely hangs below the window that opened it.
// Neither it nor its children are part of that window, for scripts and
// templates alike.
bool isQtDialog(const QObject* o);

// The property `name` of obj, case-blind, with the script names mapped to
// Qt's ("Caption" -> text/title/windowTitle, "Hint" -> toolTip). isRoot
// tells that obj is the window itself ("Caption" is then its title).
std::optional<TargetProperty> findProperty(QObject* obj, const QString& name, bool isRoot);

// The result of resolving a target.
struct ResolvedTarget {
  QObject* object = nullptr;   // none when the path does not resolve
  QString property;            // the text after the last "."
  QString error;               // set when resolving must end a translation
};

// Splits the target at its last "." and walks the path from root: first by
// objectName among descendants (case-blind), then by object-typed
// properties with an optional index into a collection. An index beyond the
// collection yields an error, not an object.
ResolvedTarget resolveTarget(QObject* root, const QString& target);

// Resolves an object path (both stages) from root; nullptr when it does not.
QObject* resolveObjectPath(QObject* root, const QString& path, QString* error = nullptr);

// Whether the target resolves to an object that has a property of that name.
bool targetExists(QObject* root, const QString& target);

// The current value of the target as text; empty when it does not resolve.
// Flags as "[a,b]", string lists joined by CR LF, enumerations by key,
// numbers in decimal.
QString readTargetValue(QObject* root, const QString& target);

// Applies one value to the target. Returns an empty string when the pass may
// go on (applied, or silently skipped because the target does not resolve,
// the property does not exist or an integer does not convert); returns an
// error text when the value cannot be converted for an enumeration, flag,
// boolean or number property, or a collection index is out of range: such
// an error ends a translation pass.
QString applyValue(QObject* root, const QString& target, const QString& value);

} // namespace lang
