#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// The product's name, identity and web addresses, and the version facts of the running build.
// The version facts come from the information dictionary: "Info.json" beside the running program
// in a release bundle, else the one the build embeds as the resource ":/Info.json"; each reading
// has a fallback, so nothing here fails.
namespace Branding {

inline const QString productName = QStringLiteral("Vantrel");
// Built in, never read from the build: also the keyring service of the Link secret.
inline const QString bundleIdentifier = QStringLiteral("com.orvane.vantrel");
inline const QString siteHost = QStringLiteral("vantrel.orvane.com");
inline const QString studioURL = QStringLiteral("https://orvane.com");
inline const QString supportEmail = QStringLiteral("support@orvane.com");
// The report service that problem reports are posted to.
inline const QString reportHost = QStringLiteral("reports.orvane.com");

// https://<siteHost>
QString publicSiteURL();
// The site address, "/release-notes/Vantrel-<version>.html", the version percent-encoded.
QString releaseNotesURL(const QString& version);
// https://<reportHost>/report: where problem reports are posted.
QUrl reportEndpoint();
// <studioURL>/report: the maker's page for filing a problem report by hand.
QUrl reportPage();

// The information dictionary of the running build; empty when it is missing or unreadable.
QJsonObject info();
// Reads one information dictionary from a file; empty when it is missing or not a JSON object.
QJsonObject infoFrom(const QString& path);

// "CFBundleShortVersionString" when it is a text, else "0.0.0".
QString version(const QJsonObject& info = Branding::info());
// "CFBundleVersion" when it is a text, else "0".
QString build(const QJsonObject& info = Branding::info());
// The update feed's address, "VantrelUpdateFeedURL", when it is a text (an empty one included);
// nothing when absent, and then the application never checks for updates.
std::optional<QString> feedURL(const QJsonObject& info = Branding::info());
// The base64 Ed25519 public key that release archives are checked with, "VantrelUpdatePublicKey";
// empty when absent. The build setting holds a placeholder until a release key is set.
QString updatePublicKey(const QJsonObject& info = Branding::info());
// The first scheme of the first "CFBundleURLTypes" entry, else "vantrel".
QString urlScheme(const QJsonObject& info = Branding::info());

} // namespace Branding
