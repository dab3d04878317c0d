#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QHash>
#include <QString>

#include "platform/WaylandClipboard.h"

#include <cstdint>
#include <functional>
#include <optional>

// The system clipboard as the core sees it: a list of items, each a list of (type, bytes) pairs in
// order, and a change count that moves whenever anybody changes the contents. Types are MIME types:
// "image/png", "image/tiff", "text/uri-list", "x-special/gnome-copied-files", "text/plain". Forms that
// are costly to make (a picture decoded and encoded again) can be promised instead: offered at once,
// made only when another program asks for them, off the main thread. Main thread only.
class Pasteboard {
public:
    using Entry = QPair<QString, QByteArray>;
    using Item = QList<Entry>;
    // A form of the first item made only on request, on a thread of its own and at most once per
    // copy; empty bytes when it cannot be made.
    struct Promise {
        QString type;
        std::function<QByteArray()> make;
    };
    // What the clipboard holds, as kept for putting it back: the bytes of every form, and the forms
    // of our own copy that were promised and not asked for yet, still as promises.
    struct Contents {
        QList<Item> items;
        QList<Promise> promised;
    };

    virtual ~Pasteboard() = default;

    // The items held now, in order, as another program reads them (promised forms are made now);
    // an empty list for an empty clipboard.
    virtual QList<Item> items() = 0;
    // The contents without making any promised form.
    virtual Contents contents() = 0;
    // Replaces the contents with `items` and the `promised` forms (which join the first item); no
    // items and no promises leave the clipboard empty. The change count moves before this returns.
    // False when the system refused to take the contents.
    virtual bool write(const QList<Item>& items, const QList<Promise>& promised = {}) = 0;
    // The current change count.
    virtual qint64 changeCount() = 0;
    // True when nobody changed the contents since the change count read `count`, including a change
    // by another program that has not been noticed yet.
    virtual bool unchangedSince(qint64 count) = 0;
    // Hands `done` what became of our write that moved the change count to `count`: nothing when
    // the contents reached the clipboards other programs read, else the sentence that says why not.
    // Some clipboards answer only later; `done` then runs later, on the main thread. This one, whose
    // writes take at once, answers nothing at once.
    virtual void whenSettled(qint64 count, std::function<void(std::optional<QString>)> done);
    // The sentence of a write of which it is not known whether it reached other programs.
    static QString unknownSentence();

    // The application quits: whatever serves our copies to other programs stops, without waiting
    // for it here.
    virtual void quitting() {}

    // The clipboard every caller uses: the system's, unless a test put another in its place.
    static Pasteboard& general();
    // Puts `board` in place of the system clipboard (nullptr goes back to the system's).
    static void setGeneral(Pasteboard* board);
};

// The system clipboard through QClipboard. X11 holds one item with many types, so several items
// are merged into one (the first bytes of a type win). A promised form is made on a thread of its
// own when another program asks for it, once for X and Wayland programs alike; the main thread,
// which must answer an X request, waits for it at most promiseWaitMs and never decodes anything
// itself. A form not made by then is refused to that request; a later request gets it once made.
// The making thread ends at the application's exit within its bound (ThreadsAtExit). The change count moves synchronously with our own writes and with QClipboard::changed for
// everybody else's. Under X11, because another program's copy reaches us only when its event has
// been processed, unchangedSince() also compares the owner of the CLIPBOARD selection with the owner
// noted when the count last moved. Through XWayland the compositor takes the X selection to hand X
// programs what the Wayland clipboard holds: while that is our own copy, the count stays, and the
// contents are still our copy with every form.
//
// A write took when it reached where other programs read: under X11 our window owns the CLIPBOARD
// selection afterwards; where the Wayland compositor offers the data-control protocol, the copy is
// on the Wayland clipboard too (WaylandClipboard), which is known only a moment later; without an
// X connection and without data-control, a native Wayland client's copy is taken only from the
// window in use, so it cannot be counted on and is reported as not taken. Qt's own in-process
// clipboard (the offscreen platform) always takes.
class SystemPasteboard : public QObject, public Pasteboard {
    Q_OBJECT
public:
    SystemPasteboard();
    ~SystemPasteboard() override;

    // How our write fared on the X server.
    enum class XSelection { none /* no X connection */, owned, notOwned };
    // Whether a write took, from where it reached: nothing when it did, else the sentence why not.
    static std::optional<QString> problem(bool inProcess, XSelection x, const WaylandClipboard::Outcome& wayland);
    static QString keptByAnotherSentence();
    static QString noWaySentence();

    static constexpr int promiseWaitMs = 2'000;
    // How many of the latest writes keep their outcome for whenSettled(); an older write, or a count
    // that no write of ours gave, is answered with unknownSentence().
    static constexpr qint64 keptOutcomes = 32;

    QList<Item> items() override;
    Contents contents() override;
    bool write(const QList<Item>& items, const QList<Promise>& promised = {}) override;
    qint64 changeCount() override { return m_count; }
    bool unchangedSince(qint64 count) override;
    void whenSettled(qint64 count, std::function<void(std::optional<QString>)> done) override;
    // Our copy leaves the Wayland clipboard before the process ends: where it is served over
    // data-control the X selection is let go first, then the Wayland clipboard's server lets go of
    // what it offers (and of our copy the compositor carried there from the X selection), waited
    // for at most WaylandClipboard::endPatienceMs.
    void quitting() override;

    // The X window that owns the CLIPBOARD selection, 0 when none or when not on X11.
    static std::uint32_t selectionOwner();
    // Whether `window` is the window manager's own: through XWayland, the compositor's, whose
    // bridge between the Wayland clipboard and the X selection owns the selection in its name.
    static bool ofWindowManager(std::uint32_t window);
    // Whether `owner` of the X selection is what it shows while our copy is on the Wayland clipboard
    // alone: the compositor's bridge, which holds the selection to hand X programs that copy while an
    // X window is active, and lets it go (no owner) while a Wayland window is.
    static bool bridgeShows(std::uint32_t owner);
    // Whether an X window is active (the window manager names it and it has the X focus): through
    // XWayland, the compositor then hands our X copy on to the Wayland clipboard itself.
    static bool xWindowActive();

private:
    void noteChange();
    bool setContents(const Item& merged, const QList<Promise>& promised);

    // What became of one of our recent writes, or the callers waiting to hear it.
    struct Settling {
        bool known = false;
        std::optional<QString> problem;
        QList<std::function<void(std::optional<QString>)>> waiting;
    };
    void settle(qint64 count, std::optional<QString> problem);

    WaylandClipboard m_wayland;
    Contents m_written; // our newest write, as X and Wayland programs are offered it
    QHash<qint64, Settling> m_settling;
    qint64 m_count = 0;
    std::uint32_t m_owner = 0;
    bool m_writing = false;
    bool m_bridged = false;         // the bridge took the selection for our copy since the count moved
    std::uint32_t m_ownWindow = 0;  // the window our copies are served from, once seen
};
