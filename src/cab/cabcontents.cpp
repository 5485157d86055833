// The list of a TCABFile: files to pack, or the files of a listed cabinet.
#include "cab/cabfile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Directory part (with its trailing "/") and mask of a file pattern.
void splitSpec(const QString& spec, QString& dir, QString& mask) {
  // Only the last '/' splits, so a '\\' stays in the mask. With no slash, slash is -1, so dir is
  // empty and mask is the whole spec. For example, "logs/a*.txt" gives dir "logs/" and mask
  // "a*.txt".
  const int slash = spec.lastIndexOf(QLatin1Char('/'));
  dir = slash < 0 ? QString() : spec.left(slash + 1);
  mask = spec.mid(slash + 1);
  // "*.*" means every file, also those without a dot in their name.
  if (mask == QLatin1String("*.*")) mask = QStringLiteral("*");
}

// Lists the entries of dir (the working directory when dir is empty) that match mask, hidden ones
// included, sorted by name ignoring case. Through kinds the caller picks files, folders or both.
QFileInfoList matches(const QString& dir, const QString& mask, QDir::Filters kinds) {
  QDir d(dir.isEmpty() ? QStringLiteral(".") : dir);
  return d.entryInfoList(QStringList{mask}, kinds | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDir::Name | QDir::IgnoreCase);
}

} // namespace

TCABFileContents::TCABFileContents(TCABFile* owner) : FOwner(owner) {}
TCABFileContents::~TCABFileContents() = default;

TCABFileEntry* TCABFileContents::Add() {
  items_.push_back(std::make_unique<TCABFileEntry>());
  return items_.back().get();
}

// The position is ignored: like Add, a new entry goes to the end.
TCABFileEntry* TCABFileContents::Insert(int) { return Add(); }

TCABFileEntry* TCABFileContents::GetItem(int Index) const {
  // An out-of-range index gives null instead of failing; SetItem relies on this to ignore such
  // indexes.
  if (Index < 0 || Index >= Count()) return nullptr;
  return items_[size_t(Index)].get();
}

void TCABFileContents::SetItem(int Index, const TCABFileEntry& value) {
  if (TCABFileEntry* e = GetItem(Index)) *e = value;
}

void TCABFileContents::Clear() { items_.clear(); }

void TCABFileContents::Delete(int Index) {
  // An out-of-range index does nothing; later entries move down by one.
  if (Index >= 0 && Index < Count()) items_.erase(items_.begin() + Index);
}

bool TCABFileContents::IsInList(const QString& s) const {
  for (const auto& e : items_)
    if (e->Name.compare(s, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool TCABFileContents::IsSelected(const QString& s) const {
  // Only the first entry of that name counts, even when a later duplicate has a different
  // Selected.
  for (const auto& e : items_)
    if (e->Name.compare(s, Qt::CaseInsensitive) == 0) return e->Selected;
  return false;
}

void TCABFileContents::SelectAll() {
  for (auto& e : items_) e->Selected = true;
}

void TCABFileContents::SelectNone() {
  for (auto& e : items_) e->Selected = false;
}

void TCABFileContents::AddFolder(const QString& FileSpec) { AddRelFolder(FileSpec, QString()); }

void TCABFileContents::AddRelFolder(const QString& FileSpec, const QString& RelativePath) {
  QString dir, mask;
  splitSpec(FileSpec, dir, mask);
  // Not recursive: only files directly in dir. Name keeps the spec's folder part, so it stays a
  // usable path.
  for (const QFileInfo& fi : matches(dir, mask, QDir::Files | QDir::System)) {
    if (fi.isDir()) continue;
    TCABFileEntry* e = Add();
    e->Name = dir + fi.fileName();
    e->RelPath = RelativePath;
  }
}

void TCABFileContents::AddFiles(const QString& FileSpec, const QString& RelativePath,
                                bool SubDirectory) {
  QString dir, mask;
  splitSpec(FileSpec, dir, mask);
  // Folders are listed too, so subfolders can be entered; when SubDirectory is false they are
  // skipped.
  for (const QFileInfo& fi : matches(dir, mask, QDir::Files | QDir::Dirs | QDir::System)) {
    if (!fi.isDir()) {
      TCABFileEntry* e = Add();
      e->Name = dir + fi.fileName();
      e->RelPath = RelativePath;
    } else if (SubDirectory && !fi.isSymLink()) { // a linked folder could loop forever
      QString rel = RelativePath;
      // RelPath grows with backslashes. From an empty RelativePath, subfolder "a" and then its
      // subfolder "b" give "\\a" and then "\\a\\b", so a leading backslash appears.
      if (!rel.endsWith(QLatin1Char('\\'))) rel += QLatin1Char('\\');
      // The same mask is used in every subfolder.
      AddFiles(dir + fi.fileName() + QLatin1Char('/') + mask, rel + fi.fileName(), true);
    }
  }
}
