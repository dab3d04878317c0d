#include "platform/Module.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace Module {

QString programFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer) return {};
    const QString program = QFile::decodeName(QByteArray(buffer, n));
    const qsizetype slash = program.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : program.left(slash);
}

void* symbol(const char* file, const char* name, QString* error) {
    const QString folder = programFolder();
    if (folder.isEmpty()) {
        if (error) *error = QStringLiteral("The program's folder is unknown.");
        return nullptr;
    }
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromUtf8(file)));
    // Opening an open module again only finds it; it is never closed, so its code stays valid for
    // every object it made.
    void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    void* found = ::dlsym(handle, name);
    if (!found && error) *error = QString::fromLocal8Bit(::dlerror());
    return found;
}

} // namespace Module
