// Appending to files that must survive a crash or a power cut: the data is on stable
// storage, with the directory entry of a new file, before the call returns.
#pragma once

#include <QByteArray>
#include <QString>

// Appends `lines` to the file at `path`, creating it and its folder when missing. An empty
// file gets `header` first, as given; a file whose last line was cut off by a crash gets
// `lineEnd` first, so a new line never continues a broken one.
bool appendDurably(const QString &path, const QByteArray &header, const QByteArray &lines,
                   const QByteArray &lineEnd = "\n");
// Empties the file at `path` and syncs the empty file to stable storage.
bool emptyDurably(const QString &path);
// Replaces the file at `path` with `bytes`: written aside, checked to the last byte and
// synced, then renamed into place. On any failure (a full disk among them) the old file
// stays as it was and false is returned.
bool replaceDurably(const QString &path, const QByteArray &bytes);
