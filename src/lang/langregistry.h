#pragma once
// The translation components that exist, so that the language can be found
// and every window re-translated without a widget list: each translation
// and synchronisation component enters itself here while it lives.
#include <QObject>
#include <QList>

namespace lang {

void enterComponent(QObject* component);
void leaveComponent(QObject* component);

// The top-most owners (QObject parents) of every registered component, in
// the order in which their first component was registered: the objects that
// the application owns, as far as languages are concerned.
QObjectList applicationRoots();

// Every registered component of the given class name, in registration order.
QObjectList registeredComponents(const char* className);

// Depth-first, in ownership order, over the application's objects: calls
// visit for each object below the roots (roots included); visit returns
// false to stop descending into that object.
template <typename Visit>
void walkApplication(Visit visit) {
  struct Walker {
    Visit& v;
    void walk(QObject* o) {
      if (!v(o))
        return;
      const QObjectList kids = o->children();
      for (QObject* c : kids)
        walk(c);
    }
  } w{visit};
  for (QObject* root : applicationRoots())
    w.walk(root);
}

} // namespace lang
