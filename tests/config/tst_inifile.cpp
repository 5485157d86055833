// The INI file: where writes land, how values are read back, and the value
// codec that lets any text survive a save and reload.
#include <QtTest>

#include "config/inifile.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testenv.h"

namespace {

// What the link at `path` holds, as written.
QString readLink(const QString& path) {
  // readlink does not add a terminating NUL, so only the n bytes it reports are turned into the
  // result.
  char buf[4096];
  const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
  // On failure, such as a path that is no link, readlink returns -1 and the result is an empty
  // string.
  return n < 0 ? QString() : QFile::decodeName(QByteArray(buf, n));
}

} // namespace

// fDir is one temporary folder shared by every test; rows keep apart by using their own file names
// or subfolders inside it.
class TstIniFile : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;

  // Builds an IniFile whose path is never written and fills it through setBytes, so parsing and
  // writing cases run on text alone without touching the disk.
  IniFile fromText(const QByteArray& text) {
    IniFile ini(fDir.filePath(QStringLiteral("none.ini")));
    ini.setBytes(text);
    return ini;
  }

private slots:
  // Writes change the text in place, at the end of the section, or add a
  // section at the end of the file; erasing removes a section whole; a whole
  // section is rewritten key line for key line. Lines keep their line ends.
  void writesLandWhereExpected_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("op"); // "w section key value", "e section", "s section k=v,k=v"
    QTest::addColumn<QByteArray>("after");

    // Shared starting text: two sections with a blank line between them, so rows can show where
    // new lines go relative to that separator.
    const QByteArray two = "[A]\nx=1\ny=2\n\n[B]\nz=3\n";
    // Section and key match whatever their case: "a" finds [A] and "X" finds x, and the line keeps
    // its own spelling, x=9 rather than X=9.
    QTest::newRow("replace in place, any case") << two << "w a X 9" << QByteArray("[A]\nx=9\ny=2\n\n[B]\nz=3\n");
    // The new key goes after y=2, the section's last key, and ahead of the blank line that
    // separates [A] from [B].
    QTest::newRow("append at section end") << two << "w A w 4" << QByteArray("[A]\nx=1\ny=2\nw=4\n\n[B]\nz=3\n");
    // A new section is placed after a blank line; the next row shows that no blank line is added
    // when the text is empty.
    QTest::newRow("new section at file end") << two << "w C k v" << QByteArray("[A]\nx=1\ny=2\n\n[B]\nz=3\n\n[C]\nk=v\n");
    QTest::newRow("created by first write") << QByteArray() << "w DB k v" << QByteArray("[DB]\nk=v\n");
    QTest::newRow("erase middle section") << QByteArray("[A]\nx=1\n\n[B]\nz=3\n\n[C]\nk=v\n") << "e b"
                                          << QByteArray("[A]\nx=1\n\n[C]\nk=v\n");
    // Erasing the last section also drops the blank line that led into it.
    QTest::newRow("erase last section") << two << "e B" << QByteArray("[A]\nx=1\ny=2\n");
    // The new key goes right after the last key line (x=1), not after the unknown "stray line",
    // and both comments stay where they were.
    QTest::newRow("comments and unknown lines kept")
        << QByteArray("; note\n[A]\n; about x\nx=1\nstray line\n") << "w A y 2"
        << QByteArray("; note\n[A]\n; about x\nx=1\ny=2\nstray line\n");
    // The line end is taken from the existing text, so the new blank line and the new section both
    // use CR LF.
    QTest::newRow("CR LF kept, also for new lines")
        << QByteArray("[A]\r\nx = 1\r\ny=2\r\n") << "w B k v" << QByteArray("[A]\r\nx = 1\r\ny=2\r\n\r\n[B]\r\nk=v\r\n");
    // The stored value reads back as 1 once blanks and quotes are dropped, so it equals the new
    // value and the line keeps its quotes and blanks.
    QTest::newRow("same value: line untouched") << QByteArray("[A]\r\nx = \"1\" \r\n") << "w A x 1"
                                                << QByteArray("[A]\r\nx = \"1\" \r\n");
    // Existing key lines take the new entries in order (a becomes x=1, b becomes y=5), c=3 has no
    // entry and goes, and the comments between stay in place.
    QTest::newRow("section in place, comments stay")
        << QByteArray("[L]\n; first\na=1\n; second\nb=2\nc=3\n\n[M]\nm=1\n") << "s L x=1,y=5"
        << QByteArray("[L]\n; first\nx=1\n; second\ny=5\n\n[M]\nm=1\n");
    // k0 and k1 already hold these values, so their lines stay as they are, blanks included; k2 is
    // added after k1 and ahead of the "; end" comment.
    QTest::newRow("section grows after its last key")
        << QByteArray("[L]\r\n k0 = 1 \r\nk1=2\r\n; end\r\n") << "s l k0=1,k1=2,k2=3"
        << QByteArray("[L]\r\n k0 = 1 \r\nk1=2\r\nk2=3\r\n; end\r\n");
    // [l] matches L regardless of case, so this later copy of the section is dropped whole while
    // [M] in between stays.
    QTest::newRow("section: later duplicates go") << QByteArray("[L]\na=1\n[M]\nm=1\n[l]\nb=2\n") << "s L a=1"
                                                  << QByteArray("[L]\na=1\n[M]\nm=1\n");
    // An empty list of entries removes the section together with the blank line before it.
    QTest::newRow("section: no entries erase it") << QByteArray("[A]\nx=1\n\n[L]\na=1\n") << "s L"
                                                  << QByteArray("[A]\nx=1\n");
    QTest::newRow("section: new one at file end") << QByteArray("[A]\nx=1\n") << "s L a=1,b=2"
                                                  << QByteArray("[A]\nx=1\n\n[L]\na=1\nb=2\n");
  }
  void writesLandWhereExpected() {
    QFETCH(QByteArray, before);
    QFETCH(QString, op);
    QFETCH(QByteArray, after);
    IniFile ini = fromText(before);
    // Fields are split on single spaces, so values in these rows can contain no blank.
    const QStringList p = op.split(u' ');
    if (p[0] == u"w") {
      ini.writeString(p[1], p[2], p[3]);
    } else if (p[0] == u"s") {
      QList<std::pair<QString, QString>> entries;
      // p.value(2) gives an empty string for "s L", which yields no entries; everything after the
      // first '=' becomes the value.
      for (const QString& kv : p.value(2).split(u',', Qt::SkipEmptyParts))
        entries.append({kv.section(u'=', 0, 0), kv.section(u'=', 1)});
      ini.writeSection(p[1], entries);
    } else {
      ini.eraseSection(p[1]);
    }
    // The whole text is compared byte for byte, so line ends, blanks and comments all count.
    QCOMPARE(ini.toBytes(), after);
  }

  // Reading: blanks and one pair of quotes dropped, 2047 characters at most,
  // numbers in decimal and hexadecimal, booleans as integers.
  void readsValues() {
    // Far longer than kMaxValueLength, so the read must cut it.
    const QByteArray longValue(100000, 'v');
    // The file starts with a UTF-8 byte order mark, which must not stop [S] from being found as
    // the first section.
    IniFile ini = fromText("\xEF\xBB\xBF[S]\r\n"
                           "plain =  hello world  \r\n"
                           "dq=\"  quoted  \"\r\n"
                           "sq='x'\r\n"
                           "half=\"open\r\n"
                           "path=C:\\data\\main.fdb\r\n"
                           "unc=\\\\server\\share\\x.fdb\r\n"
                           "long=" + longValue + "\r\n"
                           "[other]\r\n"
                           "plain=elsewhere\r\n");
    // "s" and "PLAIN" still find [S] and plain; the blanks around the value go and the blank
    // inside stays.
    QCOMPARE(ini.readString("s", "PLAIN", "-"), QString("hello world"));
    // Blanks are dropped before the quotes are removed, so the blanks inside the quotes survive.
    QCOMPARE(ini.readString("S", "dq", "-"), QString("  quoted  "));
    QCOMPARE(ini.readString("S", "sq", "-"), QString("x"));
    // A quote with no partner is kept as part of the value.
    QCOMPARE(ini.readString("S", "half", "-"), QString("\"open"));
    // On reading, backslashes in a plain value are taken literally, so Windows and UNC paths come
    // back unchanged.
    QCOMPARE(ini.readString("S", "path", "-"), QString("C:\\data\\main.fdb"));
    QCOMPARE(ini.readString("S", "unc", "-"), QString("\\\\server\\share\\x.fdb"));
    QCOMPARE(ini.readString("S", "long", "-"), QString(IniFile::kMaxValueLength, u'v'));
    QCOMPARE(ini.readString("S", "missing", "-"), QString("-"));
    // The key exists only in [other], so a section that does not exist gives the default.
    QCOMPARE(ini.readString("none", "plain", "-"), QString("-"));
    // Counts the seven keys of [S]; the plain key of [other] is not among them.
    QCOMPARE(ini.readSection("S").size(), 7);
  }

  void integers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // default is -7
    QTest::newRow("decimal") << "10001" << 10001;
    QTest::newRow("negative") << "-12" << -12;
    // A leading $ marks hexadecimal just like 0x and 0X do below.
    QTest::newRow("dollar hex") << "$2711" << 10001;
    QTest::newRow("0x hex") << "0x1f90" << 8080;
    QTest::newRow("0X hex") << "0X10" << 16;
    QTest::newRow("word") << "abc" << -7;
    // The whole text must be a number; a number followed by other characters gives the default.
    QTest::newRow("trailing junk") << "12a" << -7;
    QTest::newRow("bare prefix") << "$" << -7;
    QTest::newRow("empty") << "" << -7;
    // A value beyond the int range gives the default rather than a wrapped number.
    QTest::newRow("out of int range") << "99999999999" << -7;
    QTest::newRow("int max") << "2147483647" << 2147483647;
    // Written as a sum because the literal 2147483648 is not an int.
    QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
  }
  void integers() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    // The same text goes under k for readInteger and under b for readBool.
    IniFile ini = fromText("[S]\nk=" + text.toUtf8() + "\nb=" + text.toUtf8() + "\n");
    // For "abc" the expected value is the default -7; the bool check below then expects -7 != 0,
    // true, which equals readBool's default true.
    QCOMPARE(ini.readInteger("S", "k", -7), expected);
    // Booleans: any integer other than 0 is true; no number gives the default.
    QCOMPARE(ini.readBool("S", "b", true), expected != 0);
  }

  // Whatever text is written comes back unchanged, through a real file.
  void anyTextRoundTrips_data() {
    QTest::addColumn<QString>("value");
    // Builds a QString from raw UTF-16 units, so NUL and unpaired surrogates, which ordinary
    // string literals cannot carry, reach the writer.
    auto units = [](std::initializer_list<char16_t> u) { return QString(reinterpret_cast<const QChar*>(u.begin()), qsizetype(u.size())); };
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks at both ends") << QString("  a b  ");
    QTest::newRow("only a blank") << QString(" ");
    QTest::newRow("tab, CR, LF, NUL") << units({u'\t', u'a', u'\r', u'\n', 0, u'b'});
    // A line break inside the value must not create a [DB] section when the file is read back; the
    // readSection check at the end proves it.
    QTest::newRow("injection attempt") << QString("x\n[DB]\ndbServer=evil");
    QTest::newRow("enclosed in double quotes") << QString("\"quoted\"");
    QTest::newRow("enclosed in single quotes") << QString("'q'");
    QTest::newRow("one quote") << QString("\"");
    // Text that looks like the writer's own \x{....} escape has to come back as written, not
    // decoded.
    QTest::newRow("escape look-alike") << QString("\\x{0041}");
    QTest::newRow("backslashes and x{") << QString("\\\\x{zz}\\x{12");
    // Lone surrogates have no valid UTF-8 form, yet the file must still decode as UTF-8 without
    // error.
    QTest::newRow("lone high surrogate") << units({u'a', 0xD800, u'b'});
    QTest::newRow("lone low surrogate") << units({0xDC00});
    QTest::newRow("low then high") << units({0xDFFF, 0xDBFF});
    QTest::newRow("valid pair") << QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("non-characters") << units({0xFFFE, 0xFFFF, 0xFEFF});
    QTest::newRow("Latin-1 and umlauts") << QString::fromUtf8("läuft ß \xC2\xA0 é");
    QTest::newRow("DEL and C1") << units({0x7F, 0x85, 0x9F});
  }
  void anyTextRoundTrips() {
    QFETCH(QString, value);
    const QString path = fDir.filePath(QStringLiteral("rt/round.ini")); // folder made by save
    {
      IniFile ini(path);
      ini.writeString("S", "k", value);
      // The key written after the value proves the value did not spill into the following lines.
      ini.writeString("S", "after", "kept");
      QVERIFY2(ini.save(), qPrintable(ini.lastError()));
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8(bytes);
    QVERIFY2(!utf8.hasError(), "the file is not valid UTF-8");

    IniFile back(path);
    QCOMPARE(back.readString("S", "k", "default"), value);
    QCOMPARE(back.readString("S", "after", "-"), QString("kept"));
    // Exactly these two keys in this order: the value added no key lines of its own.
    QCOMPARE(back.readSection("S"), QStringList({"k", "after"}));
  }

  // Files that did not come from this program still read sensibly.
  void otherEncodings_data() {
    QTest::addColumn<QByteArray>("bytes");
    // The ü is the only non-ASCII character, so each encoding gives different bytes for it.
    const QString text = QString::fromUtf8("[DB]\r\nss_name=Schule Süd\r\n");
    QTest::newRow("UTF-8") << text.toUtf8();
    // In Latin-1 the ü becomes the single byte 0xFC, which is not valid UTF-8, so the reader must
    // still get it right.
    QTest::newRow("Latin-1 (not UTF-8)") << text.toLatin1();
    QByteArray u16("\xFF\xFE");
    // UTF-16LE is built by hand after the FF FE byte order mark: the low byte of each unit comes
    // first, then the high byte.
    for (QChar c : text) u16 += char(c.unicode() & 0xFF), u16 += char(c.unicode() >> 8);
    QTest::newRow("UTF-16LE with BOM") << u16;
  }
  void otherEncodings() {
    QFETCH(QByteArray, bytes);
    IniFile ini = fromText(bytes);
    QCOMPARE(ini.readString("DB", "ss_name", "-"), QString::fromUtf8("Schule Süd"));
  }

  // A configuration reached through a chain of symbolic links (relative,
  // each counted from its own folder) is written where the chain ends:
  // every link stays the same link and the real file gets the new values.
  // A chain that loops is refused and creates nothing.
  void saveWritesThroughLinkChain_data() {
    QTest::addColumn<int>("links");
    QTest::newRow("one link") << 1;
    QTest::newRow("two links") << 2;
    QTest::newRow("three links") << 3;
  }
  void saveWritesThroughLinkChain() {
    QFETCH(int, links);
    // Each row has its own folder, chain1 to chain3, so links and files from rows do not meet.
    QDir base(fDir.filePath(QStringLiteral("chain%1").arg(links)));
    QVERIFY(base.mkpath("real"));
    QFile real(base.filePath("real/site.ini"));
    QVERIFY(real.open(QIODevice::WriteOnly) && real.write("[DB]\ndbServer=old\n") > 0);
    real.close();
    // link<k> in folder l<k> points to link<k+1> one folder down, the last to the file.
    QStringList chain;
    QString next = base.filePath("real/site.ini");
    // The chain is built backwards from the file. With two links: l2/link2 points to
    // ../real/site.ini and l1/link1 to ../l2/link2, chain becomes {"../l2/link2",
    // "../real/site.ini"}, and next ends at l1/link1.
    for (int k = links; k >= 1; --k) {
      QVERIFY(base.mkpath(QStringLiteral("l%1").arg(k)));
      const QString link = base.filePath(QStringLiteral("l%1/link%1").arg(k));
      // Each target is made relative to the link's own folder, as the link will be resolved.
      const QString rel = QDir(QFileInfo(link).path()).relativeFilePath(next);
      QVERIFY(::symlink(QFile::encodeName(rel).constData(), QFile::encodeName(link).constData()) == 0);
      // Prepended, so chain.at(k - 1) holds the target of link k in the check below.
      chain.prepend(rel);
      next = link;
    }

    // The file is opened through the first link of the chain.
    IniFile ini(next);
    ini.writeString("DB", "dbServer", "new");
    QVERIFY2(ini.save(), qPrintable(ini.lastError()));

    for (int k = 1; k <= links; ++k) {
      const QFileInfo link(base.filePath(QStringLiteral("l%1/link%1").arg(k)));
      QVERIFY2(link.isSymLink(), qPrintable(link.filePath() + " is no longer a link"));
      QCOMPARE(readLink(link.filePath()), chain.at(k - 1));
      // Each link folder holds only its link afterwards, so the save left no file beside any link.
      QCOMPARE(QDir(link.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }
    QCOMPARE(IniFile(base.filePath("real/site.ini")).readString("DB", "dbServer", "-"), QString("new"));
    QCOMPARE(IniFile(next).readString("DB", "dbServer", "-"), QString("new"));
    // The folder of the real file holds only site.ini, so no temporary or second file is left
    // there.
    QCOMPARE(QDir(base.filePath("real")).entryList(QDir::Files | QDir::Hidden), QStringList{"site.ini"});

    // Two links pointing at each other.
    const QString a = base.filePath("loop-a"), b = base.filePath("loop-b");
    // Relative targets, so each link resolves to the other inside base.
    QVERIFY(::symlink("loop-b", QFile::encodeName(a).constData()) == 0);
    QVERIFY(::symlink("loop-a", QFile::encodeName(b).constData()) == 0);
    IniFile loop(a);
    loop.writeString("DB", "dbServer", "x");
    QVERIFY(!loop.save());
    QVERIFY(!loop.lastError().isEmpty());
    // The refused save leaves both entries as links; neither was replaced by a file.
    QVERIFY(QFileInfo(a).isSymLink() && QFileInfo(b).isSymLink());
  }

  // A save keeps the owner, group and mode of the file it replaces: root
  // saving a file the administrator gave to the service's account and group
  // does not take it over.
  void saveKeepsOwnerGroupAndMode_data() {
    QTest::addColumn<uint>("uid");
    QTest::addColumn<uint>("gid");
    QTest::addColumn<int>("mode");
    QTest::newRow("another user and group, 0640") << 4242u << 4343u << 0640;
    QTest::newRow("another user, root's group, 0600") << 4242u << 0u << 0600;
    QTest::newRow("root, another group, 0660") << 0u << 4343u << 0660;
  }
  void saveKeepsOwnerGroupAndMode() {
    // chown to another user works only for root, so the test is skipped otherwise.
    if (::geteuid() != 0) QSKIP("giving a file to another user needs root");
    QFETCH(uint, uid);
    QFETCH(uint, gid);
    QFETCH(int, mode);
    // The file name carries uid and gid, so each row works on its own file.
    const QString path = fDir.filePath(QStringLiteral("owned/%1-%2.ini").arg(uid).arg(gid));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    {
      IniFile ini(path);
      ini.writeString("DB", "dbServer", "old");
      // The first save creates the file as root; only afterwards is it handed over and its mode
      // set.
      QVERIFY(ini.save());
    }
    const QByteArray p = QFile::encodeName(path);
    QVERIFY(::chown(p.constData(), uid, gid) == 0);
    QVERIFY(::chmod(p.constData(), mode_t(mode)) == 0);

    IniFile ini(path);
    ini.writeString("DB", "dbServer", "new");
    QVERIFY2(ini.save(), qPrintable(ini.lastError()));
    struct stat st {};
    QVERIFY(::stat(p.constData(), &st) == 0);
    QCOMPARE(uint(st.st_uid), uid);
    QCOMPARE(uint(st.st_gid), gid);
    // 07777 keeps the permission bits, setuid, setgid and sticky included, and drops the file type
    // bits.
    QCOMPARE(int(st.st_mode & 07777), mode);
    QCOMPARE(IniFile(path).readString("DB", "dbServer", "-"), QString("new"));
  }

  // A user other than root saves a file that is its own: saved. One that
  // belongs to another user (in a folder the user may write): refused with
  // a reason, the file as it was, rather than taken over.
  void saveByAnotherUser_data() {
    QTest::addColumn<bool>("ownFile");
    QTest::newRow("its own file") << true;
    QTest::newRow("another user's file") << false;
  }
  void saveByAnotherUser() {
    if (::geteuid() != 0) QSKIP("switching to another user needs root");
    QFETCH(bool, ownFile);
    constexpr uid_t kNobody = 65534;
    QTemporaryDir shared; // the user's folder: anybody may write in it
    QVERIFY(shared.isValid());
    // The folder is writable by anyone, so the child could place a new file there; a refusal must
    // then come from the ownership check, not from folder rights.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0777) == 0);
    const QString path = shared.filePath("site.ini");
    QVERIFY(testenv::writeFile(path, "[DB]\ndbServer=old\n"));
    const QByteArray p = QFile::encodeName(path);
    QVERIFY(::chmod(p.constData(), 0660) == 0);
    // The own file belongs to kNobody as user and group; the other belongs to 4242:4343, which the
    // child in neither case becomes.
    QVERIFY(::chown(p.constData(), ownFile ? kNobody : 4242, ownFile ? kNobody : 4343) == 0);

    // 0: saved; 1: refused with a reason; 2: anything else.
    const pid_t child = ::fork();
    if (child == 0) {
      // setgroups and setgid must come before setuid, since root rights are gone once the user is
      // switched; _exit avoids running the parent's test cleanup in the child.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      IniFile ini(path);
      ini.writeString("DB", "dbServer", "new");
      if (ini.save()) ::_exit(0);
      ::_exit(ini.lastError().contains("owner") ? 1 : 2);
    }
    // fork returns -1 when no child could be started.
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), ownFile ? 0 : 1);
    struct stat st {};
    QVERIFY(::stat(p.constData(), &st) == 0);
    QCOMPARE(uint(st.st_uid), uint(ownFile ? kNobody : 4242));
    QCOMPARE(IniFile(path).readString("DB", "dbServer", "-"), QString(ownFile ? "new" : "old"));
    // In both cases the folder holds only site.ini, so neither the save nor the refusal left a
    // temporary file behind.
    QCOMPARE(QDir(shared.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"site.ini"});
  }

  void missingAndUnreadableFiles() {
    IniFile missing(fDir.filePath("does-not-exist.ini"));
    // A file that does not exist reloads without error and reads as empty.
    QVERIFY(missing.reload());
    QCOMPARE(missing.readString("A", "b", "d"), QString("d"));

    const QString dirPath = fDir.filePath("a-folder.ini"); // cannot be read as a file
    QVERIFY(QDir().mkpath(dirPath));
    IniFile folder(dirPath);
    // A folder cannot be read as a file, so reload fails and sets lastError.
    QVERIFY(!folder.reload());
    QVERIFY(!folder.lastError().isEmpty());
    QCOMPARE(folder.readInteger("A", "b", 5), 5);
    // Saving to the folder fails, the error names the path, and the folder is left as it was.
    QVERIFY(!folder.saveValue("A", "b", "c"));
    QVERIFY(folder.lastError().contains(dirPath));
    QVERIFY(QFileInfo(dirPath).isDir());
  }

  // One key changed on disk: every other byte stays, in every encoding the
  // reader takes, with its line ends, blanks, comments and order; a missing
  // key goes after the last key of its section, a missing section to the
  // end. The file keeps its mode.
  void saveValueChangesOnlyItsKey_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("where"); // section/key
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    // Same manual UTF-16LE building as in otherEncodings_data.
    const auto u16 = [](const QString& text) {
      QByteArray b("\xFF\xFE");
      for (QChar c : text) b += char(c.unicode() & 0xFF), b += char(c.unicode() >> 8);
      return b;
    };
    // Only the value changes: the blanks after '=' stay, the trailing blank goes, and the last
    // line still has no line end.
    QTest::newRow("in place, CR LF, no final line end")
        << QByteArray("; site\r\n[DB]\r\ndbServer = fbhost \r\nconnectInfo =  old \r\n; end\r\n[Mine]\r\nx=1")
        << "db/CONNECTINFO" << "new"
        << QByteArray("; site\r\n[DB]\r\ndbServer = fbhost \r\nconnectInfo =  new\r\n; end\r\n[Mine]\r\nx=1");
    // The new key goes after host=a, ahead of the blank line and comment that lead into [DB].
    QTest::newRow("after the section's last key")
        << QByteArray("[EMAIL]\r\nhost=a\r\n\r\n; mail\r\n[DB]\r\nx=1\r\n") << "EMAIL/mailPwd" << "p"
        << QByteArray("[EMAIL]\r\nhost=a\r\nmailPwd=p\r\n\r\n; mail\r\n[DB]\r\nx=1\r\n");
    // A CR LF is first added after x=1, taken from the file's own line ends, so the new line
    // starts on a line of its own.
    QTest::newRow("at the end of a file without final line end")
        << QByteArray("[DB]\r\nx=1") << "DB/k" << "v" << QByteArray("[DB]\r\nx=1\r\nk=v\r\n");
    QTest::newRow("new section at the end") << QByteArray("[A]\nx=1\n") << "EMAIL/mailPwd" << "p"
                                            << QByteArray("[A]\nx=1\n\n[EMAIL]\nmailPwd=p\n");
    QTest::newRow("no file yet") << QByteArray() << "DB/k" << "v" << QByteArray("[DB]\nk=v\n");
    // Only the first section that matches regardless of case, [db], gets the value; the later [DB]
    // is untouched.
    QTest::newRow("first of two sections") << QByteArray("[db]\nk=1\n[DB]\nk=2\n") << "DB/K" << "3"
                                           << QByteArray("[db]\nk=3\n[DB]\nk=2\n");
    // The leading blank and the control character are written as four-digit \x{....} escapes so
    // that trimming and line breaks cannot change them; the plain 'a' is written as is.
    QTest::newRow("escapes") << QByteArray("[S]\nk=\n") << "S/k" << QString(" a\x01") << QByteArray("[S]\nk=\\x{0020}a\\x{0001}\n");
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[DB]\r\nss=S\xC3\xBC\x64\r\nk=old\r\n") << "DB/k"
                                    << QString::fromUtf8("\xC3\xA4") << QByteArray("\xEF\xBB\xBF[DB]\r\nss=S\xC3\xBC\x64\r\nk=\xC3\xA4\r\n");
    // The existing byte 0xFC stays as it is; ä and € are written as ASCII escapes even though
    // Latin-1 could hold ä.
    QTest::newRow("Latin-1 stays Latin-1") << QByteArray("[DB]\nss=S\xFC\x64\nk=old\n") << "DB/k"
                                           << QString::fromUtf8("\xC3\xA4\xE2\x82\xAC")
                                           << QByteArray("[DB]\nss=S\xFC\x64\nk=\\x{00E4}\\x{20AC}\n");
    // In UTF-16 the € is written as a plain character.
    QTest::newRow("UTF-16") << u16("[DB]\r\nss=S\u00FCd\r\nk=old\r\n") << "DB/k" << QString::fromUtf8("\xE2\x82\xAC")
                            << u16("[DB]\r\nss=S\u00FCd\r\nk=\u20AC\r\n");
  }
  void saveValueChangesOnlyItsKey() {
    QFETCH(QByteArray, before);
    QFETCH(QString, where);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    // Everything before the first '/' is the section, the rest the key.
    const QString section = where.section(u'/', 0, 0), key = where.section(u'/', 1);
    // The file is named after the row's data tag, so rows never share a file.
    const QString path = fDir.filePath(QStringLiteral("onekey/%1.ini").arg(QTest::currentDataTag()));
    // An empty before means no file exists when saveValue runs.
    if (!before.isEmpty()) {
      QVERIFY(testenv::writeFile(path, before));
      QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    }
    IniFile ini(path);
    QVERIFY2(ini.saveValue(section, key, value), qPrintable(ini.lastError()));
    QCOMPARE(testenv::readFile(path), after);
    // The value is checked both in the same object and in a fresh read from disk.
    QCOMPARE(ini.readString(section, key, "-"), value);
    QCOMPARE(IniFile(path).readString(section, key, "-"), value);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    // A file that already existed keeps its 0640; a new file is created with 0600.
    QCOMPARE(int(st.st_mode & 07777), before.isEmpty() ? 0600 : 0640);
  }
};

QTEST_GUILESS_MAIN(TstIniFile)
#include "tst_inifile.moc"
