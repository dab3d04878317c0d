#pragma once

#include <QJsonObject>
#include <QString>

// The facts about the running program and computer that go with every report.
namespace ReportProblem {

struct Facts {
    QString bundleID; // the information dictionary's "CFBundleIdentifier", else "unknown"
    QString version;  // "CFBundleShortVersionString", else "?"
    QString build;    // "CFBundleVersion", else "?"
    QString system;   // the operating system's name and version (sent as "macOS")
    QString machine;  // the computer's model, else "a computer"

    bool operator==(const Facts&) const = default;

    // The facts of this program (its information dictionary) and this computer (SystemInfo).
    static Facts current();
    // The program's part taken from an information dictionary; the computer's from SystemInfo.
    static Facts from(const QJsonObject& info);
    // The computer's model.
    static QString model();
};

} // namespace ReportProblem
