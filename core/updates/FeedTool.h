#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class CancelToken;

// The update feed, loaded by the helper program vantrel-feed (tools/feed), found beside the running
// program: libcurl and TLS are mapped in that short-lived process, never in the resident one. The
// helper applies the updater's own rules (UpdateTransfer::fetch: https only, at most
// UpdateFeed::maxBytes), and is killed when `cancel` fires.
//
//   vantrel-feed <address> [<certificate-authorities>]
//
// It prints the feed and exits 0, or prints why the feed could not be loaded (one UTF-8 sentence,
// the one the updater shows) and exits 1. Wrong arguments exit 2.
namespace FeedTool {

// vantrel-feed beside the running program.
QString program();

// The feed at `url`; throws CoreError with the helper's sentence, or one that names the host when
// the helper could not be started or did not answer.
QByteArray fetch(const QString& program, const QUrl& url, const QString& certificateAuthorities,
                 const CancelToken* cancel = nullptr);

} // namespace FeedTool
