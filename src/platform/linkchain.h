#pragma once
// Where a chain of symbolic links ends.
#include <QString>

#include <optional>

// The file `path` finally names: `path` itself, or for a symbolic link the
// end of its chain of links (relative links taken from the folder of the
// link, a ".." after a linked folder as the system takes it), which may not
// exist yet. As many links as the system follows in one path (40). nullopt
// with `why` ("<path>: <reason>") for a chain that loops or cannot be read.
std::optional<QString> linkChainEnd(const QString& path, QString& why);
