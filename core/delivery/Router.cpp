#include "delivery/Router.h"

#include "delivery/PhotosDestination.h"
#include "delivery/S3Uploader.h"
#include "records/CoreError.h"

#include <curl/curl.h>

#include <cerrno>

namespace Router {

namespace {

QString transportWords(const CoreError& error) {
    switch (CURLcode(error.code())) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("The bucket did not answer in time.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("The Endpoint's address was not found. Check it in Settings → Destinations.");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("The bucket could not be reached.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("The bucket's secure connection failed.");
    default:
        return S3Uploader::oneLine(error.sentence());
    }
}

QString fileWords(const CoreError& error, DestinationKind kind) {
    switch (error.code()) {
    case ENOENT:
        return QStringLiteral("The shot's file was not found.");
    case EPERM:
    case EACCES:
        return label(kind) + QStringLiteral("'s folder cannot be written to. Check its permissions in Finder.");
    case EROFS:
        return label(kind) + QStringLiteral("'s folder is on a read-only disk.");
    case ENOSPC:
        return QStringLiteral("The disk is full.");
    default:
        return S3Uploader::oneLine(error.sentence());
    }
}

} // namespace

QString words(const std::exception& error, DestinationKind kind) {
    const auto* core = dynamic_cast<const CoreError*>(&error);
    if (!core) return S3Uploader::oneLine(QString::fromUtf8(error.what()));
    if (core->domain() == CoreError::Domain::Bucket) return S3Uploader::oneLine(core->sentence());
    if (const std::optional<QString> sentence = PhotosDestination::words(*core)) return *sentence;
    switch (core->domain()) {
    case CoreError::Domain::Transport:
        return transportWords(*core);
    case CoreError::Domain::Posix:
        return fileWords(*core, kind);
    default:
        return S3Uploader::oneLine(core->sentence());
    }
}

QString code(const std::exception& error) {
    const auto* core = dynamic_cast<const CoreError*>(&error);
    if (!core) return QStringLiteral("std::exception 0");
    const QString number = QString::number(core->code());
    switch (core->domain()) {
    case CoreError::Domain::Bucket:
        return QStringLiteral("VantrelCore.S3Uploader.Failure 1");
    case CoreError::Domain::Photos:
        // The destination's own failures carry no number; the library's errors carry theirs.
        return core->code() == 0 ? QStringLiteral("VantrelCore.PhotosDestination.Failure 1") : "photos " + number;
    case CoreError::Domain::Transport:
        return "curl " + number;
    case CoreError::Domain::Posix:
        return "posix " + number;
    case CoreError::Domain::Json:
        return "json " + number;
    case CoreError::Domain::Keychain:
        return "keychain " + number;
    case CoreError::Domain::Other:
        break;
    }
    return "VantrelCore.CoreError " + number;
}

} // namespace Router
