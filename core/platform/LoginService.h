#pragma once

#include <QString>

// The system's record of whether the application starts at login. On Linux this is an XDG autostart
// entry, "$XDG_CONFIG_HOME/autostart/vantrel.desktop", whose Exec line starts this executable.
class LoginService {
public:
    enum class RawStatus {
        NotRegistered,     // no entry, or one the desktop is told to ignore (Hidden, disabled)
        Enabled,           // an entry that starts this executable
        RequiresApproval,  // registered but held back until the user approves (never on Linux)
        NotFound,          // an entry that cannot be read or starts some other program
    };

    virtual ~LoginService() = default;
    virtual RawStatus status() = 0;
    // Both throw CoreError when the system refuses.
    virtual void registerService() = 0;
    virtual void unregisterService() = 0;

    // The autostart entry of the running executable.
    static LoginService& system();
};

class AutostartLoginService : public LoginService {
public:
    // Empty arguments stand for the running executable and the entry in the current
    // $XDG_CONFIG_HOME, both looked up at each call.
    explicit AutostartLoginService(QString executable = {}, QString entryPath = {});

    RawStatus status() override;
    void registerService() override;
    void unregisterService() override;

    QString executable() const;
    QString entryPath() const;

    // "$XDG_CONFIG_HOME/autostart".
    static QString autostartFolder();

    // The Exec value for running `program` without arguments, quoted by the Desktop Entry rules and
    // escaped as a key-file string: blanks, quotes, "$", "`", "\", "%" and line breaks survive.
    static QString execLine(const QString& program);
    // The program (first argument) of an Exec value as it is written in the file; empty when the
    // value holds no argument or an unterminated quote.
    static QString programOf(const QString& execValue);
    // The entry's complete text.
    static QByteArray entryText(const QString& program);

private:
    QString m_executable;
    QString m_entryPath;
};
