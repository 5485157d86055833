#pragma once
// TCABFile: packs files into a Microsoft Cabinet, lists a cabinet and
// unpacks it. The backup job packs each backup file with it; the restore
// window lists a cabinet and unpacks the backup file in it.
//
// Packing is our own writer (MSZIP via zlib on all cores, or no
// compression); reading goes through libmspack. Only one packing or
// unpacking runs at a time in the whole process, whatever the number of
// instances: each operation holds a process-wide lock while it works.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "cab/cabfileerror.h"

enum TProcessMode { pmContents, pmExtractAll, pmExtractFile, pmExtractSelected };
enum TCompressionType { typNone, typMSZIP, typLZX };
enum TLZXMemory { lzxLowest, lzxLower, lzxLow, lzxMedium, lzxHigh, lzxHigher, lzxHighest };

class TCABFile;
namespace cab {
class SourceStream;
}

// Events; the sender is the component. They are raised on the calling
// thread from inside the operation.
using TCompressProgress = std::function<void(TCABFile* Sender, qint64 pos, qint64 tot)>;
using TDeCompressProgress =
    std::function<void(TCABFile* Sender, const QString& FileName, qint64 pos, qint64 tot)>;
using TOverWriteFile = std::function<void(TCABFile* Sender, const QString& FileName, bool& Allow)>;

// One file to pack, or one file of a listed cabinet.
class TCABFileEntry {
public:
  QString Name;            // packing: source path; listing: name as stored
  qint64 Size = 0;         // listing: uncompressed size
  QDateTime Date;          // listing: time stamp of the stored file
  bool Selected = false;   // chosen for ExtractSelected
  QString RelPath;         // packing: folder recorded in front of the name
  bool DateCorrect = true; // false: the cabinet held no time, Date is the listing time
  // Packing, not owned: the bytes stored under Name's file name come from
  // this stream as they are written (see cab::SourceStream), maybe under
  // another name; Name's file gives the time stamp once the stream ended.
  cab::SourceStream* Stream = nullptr;
};

class TCABFileContents {
public:
  explicit TCABFileContents(TCABFile* owner);
  ~TCABFileContents();

  // Add and Insert both append a new entry at the end and return it.
  TCABFileEntry* Add();
  TCABFileEntry* Insert(int index);
  TCABFileEntry* GetItem(int Index) const;
  void SetItem(int Index, const TCABFileEntry& value);
  TCABFileEntry* operator[](int Index) const { return GetItem(Index); }
  int Count() const { return int(items_.size()); }
  void Clear();
  void Delete(int Index);

  bool IsInList(const QString& s) const;   // a Name equal to s, ignoring case
  bool IsSelected(const QString& s) const; // Selected of the first such entry
  void SelectAll();
  void SelectNone();

  // Fill the list from the file system; FileSpec is a path whose last part
  // may hold the wildcards * and ?.
  void AddFolder(const QString& FileSpec);
  void AddRelFolder(const QString& FileSpec, const QString& RelativePath);
  void AddFiles(const QString& FileSpec, const QString& RelativePath, bool SubDirectory);

  TCABFile* FOwner;

private:
  std::vector<std::unique_ptr<TCABFileEntry>> items_;
};

class TCABFile : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString CABFile READ CABFile WRITE setCABFile)
  Q_PROPERTY(QString TargetPath READ TargetPath WRITE setTargetPath)
  Q_PROPERTY(int CompressionType READ compressionTypeValue WRITE setCompressionTypeValue)
  Q_PROPERTY(int LZXMemory READ lzxMemoryValue WRITE setLzxMemoryValue)
  Q_PROPERTY(QString Version READ Version WRITE setVersion)
  Q_PROPERTY(bool ExtractRelative READ ExtractRelative WRITE setExtractRelative)
  Q_PROPERTY(double CompressionRatio READ CompressionRatio)
  Q_PROPERTY(qint64 CompressedSize READ CompressedSize)
  Q_PROPERTY(qint64 OriginalSize READ OriginalSize)

public:
  explicit TCABFile(QObject* owner = nullptr);
  ~TCABFile() override;

  TCABFileContents* CABFileContents() const { return FCABFileContents.get(); }

  QString CABFile() const { return FCABFile; }
  void setCABFile(const QString& v) { FCABFile = v; }
  QString TargetPath() const { return FTargetPath; }
  void setTargetPath(const QString& v) { FTargetPath = v; }
  TCompressionType CompressionType() const { return FCompressionType; }
  void setCompressionType(TCompressionType v) { FCompressionType = v; }
  TLZXMemory LZXMemory() const { return FLZXMemory; }
  void setLZXMemory(TLZXMemory v) { FLZXMemory = v; }
  bool ExtractRelative() const { return FExtractRelative; }
  void setExtractRelative(bool v) { FExtractRelative = v; }
  TProcessMode ProcessMode() const { return FProcessMode; }

  // "1.5.5.1"; writing it has no effect.
  QString Version() const;
  void setVersion(const QString&) {}

  // Percent saved by the last Compress; 0 before any.
  double CompressionRatio() const;
  qint64 CompressedSize() const { return FTotSizeCompress; }
  qint64 OriginalSize() const { return FTotSizeFiles; }

  TCompressProgress OnCompressProgress;
  TDeCompressProgress OnDecompressProgress;
  TOverWriteFile OnOverWriteFile;

  // Packs every listed file into CABFile. Throws ECABFileError when a file
  // cannot be read or the cabinet cannot be written; returns true otherwise.
  bool Compress();
  // Empties the list and fills it with one entry per stored file.
  void GetContents();
  bool ExtractAll();
  bool ExtractSelected();
  // Unpacks the file stored under FName (ignoring case); a name the
  // cabinet does not hold writes nothing and still succeeds.
  bool ExtractFile(const QString& FName);
  // Compress, then ConvertToSFX; the result of Compress.
  bool MakeSFX();
  // Self-extracting programs exist only for Windows: false, and the cabinet
  // stays as it is.
  bool ConvertToSFX();

  // The name under which an entry is stored: RelPath, a "\" unless RelPath
  // ends in one, and the file-name part of Name ("/" or "\" separated).
  static QString storedName(const QString& Name, const QString& RelPath);

  // The compression code a cabinet folder records for a type and window.
  static quint16 compressionCode(TCompressionType type, TLZXMemory memory);

  // The component that is packing or unpacking right now (null when none).
  static TCABFile* currentArchive();

private:
  int compressionTypeValue() const { return FCompressionType; }
  void setCompressionTypeValue(int v) { FCompressionType = TCompressionType(v); }
  int lzxMemoryValue() const { return FLZXMemory; }
  void setLzxMemoryValue(int v) { FLZXMemory = TLZXMemory(v); }
  bool runPass(TProcessMode mode);

  std::unique_ptr<TCABFileContents> FCABFileContents;
  QString FCABFile;
  QString FExtractFile;
  QString FTargetPath;
  qint64 FTotSizeFiles = 0;
  qint64 FTotSizeCompress = 0;
  qint64 FTotSizeProgress = 0;
  qint64 FTotFileSizeDecompress = 0;
  qint64 FCurFileSizeDecompress = 0;
  QString FCurFileNameDecompress;
  TProcessMode FProcessMode = pmContents;
  TCompressionType FCompressionType = typMSZIP;
  TLZXMemory FLZXMemory = lzxLowest;
  bool FExtractRelative = true;
};
