#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class CancelToken;

// The update feed, loaded by the helper program vantrel-feed (tools/feed), found beside the running
// program: libcurl and TLS are mapped in that short-lived process, never in the resident one. The
// helper applies the updater's own rules (UpdateTransfer::fetch: https only, at most
// UpdateFeed::maxBytes) and ends the transfer at its limit however slowly the feed comes; it is
// killed when `cancel` fires, and should it not end at its limit, a moment after it.
//
//   vantrel-feed <address> <limit-ms> [<certificate-authorities>]
//
// It prints the feed and exits 0, or prints why the feed could not be loaded (one UTF-8 sentence,
// the one the updater shows) and exits 1. Wrong arguments exit 2.
namespace FeedTool {

// vantrel-feed beside the running program.
QString program();

// The feed at `url`, loaded within `limitMs`; throws CoreError with the helper's sentence, or one
// that names the host when the helper could not be started or did not answer.
QByteArray fetch(const QString& program, const QUrl& url, const QString& certificateAuthorities, qint64 limitMs,
                 const CancelToken* cancel = nullptr);

// The sentence of a feed that did not arrive within `limitMs`.
QString lateSentence(const QUrl& url, qint64 limitMs);

// How long the helper's own end is waited for past the limit before it is killed.
inline constexpr qint64 endGraceMs = 5000;

} // namespace FeedTool
