#pragma once

#include <QString>

// The program's own shared objects: small modules built beside the executables, each linking one
// large library (Tesseract, libsecret) that the resident process maps only when a shot first needs
// it. A module is opened once and stays open for the rest of the run.
namespace Module {

// The folder of the running program's executable (from /proc/self/exe); empty when it is unknown.
QString programFolder();

// The symbol `name` of the module file `file` in the program's folder, opened on first use; nullptr
// when the module or the symbol cannot be found, with the loader's reason in `*error`.
void* symbol(const char* file, const char* name, QString* error = nullptr);

} // namespace Module
