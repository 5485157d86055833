/*
 * Keeps a list of the live translation components under one mutex, with no duplicates. From that
 * list it derives the top-most owners and the components of a given class, which the language code
 * walks.
 */
#include "lang/langregistry.h"

#include <QMutex>

namespace lang {

namespace {
QMutex registryMutex;
QObjectList& registry() {
  static QObjectList list;
  return list;
}
} // namespace

void enterComponent(QObject* component) {
  QMutexLocker lock(&registryMutex);
  if (!registry().contains(component))
    registry().append(component);
}

void leaveComponent(QObject* component) {
  QMutexLocker lock(&registryMutex);
  registry().removeAll(component);
}

QObjectList applicationRoots() {
  QObjectList components;
  {
    // The list is copied under the lock and the parent chains are walked outside it, so the mutex
    // is held only for the copy.
    QMutexLocker lock(&registryMutex);
    components = registry();
  }
  QObjectList roots;
  for (QObject* c : components) {
    QObject* top = c;
    while (top->parent())
      top = top->parent();
    if (!roots.contains(top))
      roots.append(top);
  }
  return roots;
}

QObjectList registeredComponents(const char* className) {
  QMutexLocker lock(&registryMutex);
  QObjectList out;
  for (QObject* c : registry()) {
    if (c->inherits(className))
      out.append(c);
  }
  return out;
}

} // namespace lang
