#pragma once

#include <QString>

// Facts about this computer for problem reports: its model as the firmware names it, and the
// operating system's name and version. Every reading has a fallback, so nothing here fails.
// `root` moves the file system root the files are read under (tests use a folder of their own).
namespace SystemInfo {

// What model() gives when the firmware names none.
inline const QString unknownModel = QStringLiteral("a computer");

// The firmware's product name (/sys/class/dmi/id/product_name), else unknownModel.
QString model(const QString& root = QStringLiteral("/"));

// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), else its NAME and VERSION, else "Linux";
// followed by ", Linux " and the kernel's release when the kernel names one.
QString system(const QString& root = QStringLiteral("/"));

// The value of `key` in the text of an os-release file: the last assignment wins; double or single
// quotes around the value are removed and backslash escapes inside double quotes are undone. Empty
// when the key is not assigned.
QString osReleaseValue(const QString& text, const QString& key);

// The running kernel's release (uname), or an empty text.
QString kernelRelease();

} // namespace SystemInfo
