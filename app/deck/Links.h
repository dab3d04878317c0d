#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;
class Workspace;

// Following the links inside the kit's texts. Only web addresses (http, https), mail addresses
// (mailto) and the application's own scheme are ever opened; anything else is refused. A window
// may take the links of its texts itself; otherwise the application's own scheme goes to the
// handler the application installs and the others to the desktop's applications.
namespace Links {

// A window's own handling: answers whether it took the address.
using Handler = std::function<bool(const QUrl& address)>;

// Whether an address may be opened from a text at all.
bool allowed(const QUrl& address);

// Sets how the application opens an address of its own scheme (nothing opens one until it is set).
void setOwnSchemeHandler(std::function<void(const QUrl&)> open);

// Sets (or with an empty handler clears) how a window follows its links.
void setHandler(QWidget* window, Handler handler);

// Follows a link clicked in `from`: refused addresses do nothing; the window's handler goes first;
// then the application's scheme opens inside the application and the rest with the desktop
// (openOrSay()). True when the address was taken.
bool follow(const QUrl& address, QWidget* from);

// Opens a web or mail address with the desktop's application through `workspace`; when nothing on
// the computer takes it, says so (nothingOpens()) over the window of `from`, or in a window of its
// own. Refused addresses do nothing.
void openOrSay(Workspace& workspace, const QUrl& address, QWidget* from);

// What is said when nothing opened `address`: a short title, then what the person can do instead,
// over the address itself, which they can select and copy.
QString nothingOpens(const QUrl& address);
QString insteadOfOpening(const QUrl& address);
// The address as the person would type it (a mail address without "mailto:").
QString shownAddress(const QUrl& address);

} // namespace Links
