#pragma once

#include "platform/PhotoLibrary.h"

#include <functional>
#include <mutex>
#include <vector>

// A folder-backed photo library that stands in for the user's while it lives, with scripted
// failures: `beforeChange` runs first in every change (it may throw or wait), and `failSilently`
// makes changes fail without an error. Every change is kept in `changes`.
class ScriptedPhotoLibrary : public PhotoLibrary {
public:
    explicit ScriptedPhotoLibrary(const QString& root) : real(root) { PhotoLibrary::setShared(this); }
    ~ScriptedPhotoLibrary() override { PhotoLibrary::setShared(nullptr); }

    Status authorizationStatus(AccessLevel level) override { return real.authorizationStatus(level); }
    Status requestAuthorization(AccessLevel level) override { return real.requestAuthorization(level); }
    std::optional<Outcome> performChanges(const Change& change) override {
        {
            std::lock_guard lock(m_lock);
            m_changes.push_back(change);
        }
        if (beforeChange) beforeChange(change);
        if (failSilently) return std::nullopt;
        return real.performChanges(change);
    }
    std::optional<Album> fetchAlbum(const QString& title) override { return real.fetchAlbum(title); }
    std::optional<Album> album(const QString& identifier) override { return real.album(identifier); }

    std::vector<Change> changes() const {
        std::lock_guard lock(m_lock);
        return m_changes;
    }

    FolderPhotoLibrary real;
    std::function<void(const Change&)> beforeChange;
    bool failSilently = false;

private:
    mutable std::mutex m_lock;
    std::vector<Change> m_changes;
};
