/*
 * Plays the source side of a drag and drop over its own X connection. The constructor opens the
 * connection, creates a window to speak for the source and looks up the atoms; each call of drag()
 * then packs the files, claims the selection, moves the pointer and sends the messages in protocol
 * order. The target's answers and its requests for the data arrive as events on the same
 * connection, so pump() serves the requests while it waits for an answer. The calls block, and
 * what the target did comes back as an Outcome.
 */
#pragma once

// Another X client that drags files: it takes the pointer there through XTest with the first button
// held, offers the files as "text/uri-list" by the XDND protocol (version 5) to the innermost window
// under the pointer that takes drops, and drops them when that window accepts, else leaves.
#include <QDeadlineTimer>
#include <QList>
#include <QPoint>
#include <QThread>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

class DragSource {
public:
    // Keeps its defaults from the first step that did not happen: with no target nothing else is
    // set, and accepted without finished means that no XdndFinished came before pump() gave up.
    struct Outcome {
        xcb_window_t target = XCB_WINDOW_NONE; // the window the files were offered to
        bool accepted = false;                 // its answer to the offer
        bool finished = false;                 // it said the drop is done
        bool finishedAccepted = false;         // ... and that it took the files
        // Counts each selection request, those for the list of types and refused ones included.
        int requests = 0;                      // how often it asked for the files
    };

    DragSource() {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_c);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // The window is never mapped. It owns the selection and is named as the source in each
        // message, so that the target knows where to answer. Selection requests reach the owner
        // whatever its event mask; the property changes selected here are read and freed by pump()
        // without effect.
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        for (auto [slot, name] :
             std::initializer_list<std::pair<xcb_atom_t*, const char*>>{{&m_aware, "XdndAware"},
                                                                        {&m_enter, "XdndEnter"},
                                                                        {&m_position, "XdndPosition"},
                                                                        {&m_status, "XdndStatus"},
                                                                        {&m_leave, "XdndLeave"},
                                                                        {&m_drop, "XdndDrop"},
                                                                        {&m_finished, "XdndFinished"},
                                                                        {&m_selection, "XdndSelection"},
                                                                        {&m_copy, "XdndActionCopy"},
                                                                        {&m_uriList, "text/uri-list"},
                                                                        {&m_targets, "TARGETS"}})
            *slot = atom(name);
        xcb_flush(m_c);
    }
    ~DragSource() {
        xcb_destroy_window(m_c, m_window);
        xcb_disconnect(m_c);
    }

    // Drags `files` from the point `from` of the screen to the point `at` and lets go there.
    Outcome drag(const QList<QUrl>& files, QPoint from, QPoint at) {
        Outcome outcome;
        m_data.clear();
        for (const QUrl& url : files)
            m_data += url.toEncoded() + "\r\n";
        // Owned before the offer goes out, because the target may ask for the data as soon as it
        // hears of the drag.
        xcb_set_selection_owner(m_c, m_window, m_selection, XCB_CURRENT_TIME);
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(from.x()),
                            int16_t(from.y()), 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()),
                            int16_t(at.y()), 0);
        // Makes sure the server has handled the pointer's moves and the press before the windows
        // are looked up.
        sync();

        outcome.target = targetAt(at);
        if (outcome.target != XCB_WINDOW_NONE) {
            // The top byte of the second value is the protocol version, so 5u << 24 is 0x05000000.
            // Its lowest bit stays clear: the types offered, here a single one, fit in the
            // message's last three values.
            send(outcome.target, m_enter, {m_window, 5u << 24, m_uriList, 0, 0});
            // The point travels as one value of root coordinates, x in the high half: 300, 200
            // becomes 0x012C00C8.
            send(outcome.target, m_position,
                 {m_window, 0, (uint32_t(at.x()) << 16) | uint32_t(at.y()), XCB_CURRENT_TIME, m_copy});
            bool answered = false;
            pump(outcome, [&](const xcb_client_message_event_t& m) {
                // Other client messages are passed over and the wait goes on; the first status
                // decides, by its lowest bit.
                if (m.type != m_status) return false;
                answered = true;
                outcome.accepted = m.data.data32[1] & 1;
                return true;
            });
            if (answered && outcome.accepted) {
                send(outcome.target, m_drop, {m_window, 0, XCB_CURRENT_TIME, 0, 0});
                // The target normally fetches the files between the drop and its XdndFinished, so
                // the requests must be served during this wait.
                pump(outcome, [&](const xcb_client_message_event_t& m) {
                    if (m.type != m_finished) return false;
                    outcome.finished = true;
                    outcome.finishedAccepted = m.data.data32[1] & 1;
                    return true;
                });
            } else {
                send(outcome.target, m_leave, {m_window, 0, 0, 0, 0});
            }
        }
        // Released on every path, with or without a target, so that the button does not stay down
        // for whatever runs next.
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
        return outcome;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }
    bool aware(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, m_aware, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        // Only the property's presence counts, not the version in it. A failed request, such as
        // for a window already gone, counts as not aware.
        const bool yes = reply && reply->type != XCB_ATOM_NONE;
        free(reply);
        return yes;
    }
    // From the root down the windows under the point, the first that takes drops.
    xcb_window_t targetAt(QPoint at) {
        xcb_window_t window = m_root;
        // Each step asks for the child of `window` that holds the point, always translating from
        // root coordinates, so no offsets add up. The root itself is not tested, and the depth is
        // bounded at 16.
        for (int depth = 0; depth < 16; ++depth) {
            auto* reply = xcb_translate_coordinates_reply(
                m_c, xcb_translate_coordinates(m_c, m_root, window, int16_t(at.x()), int16_t(at.y())),
                nullptr);
            const xcb_window_t child = reply ? reply->child : xcb_window_t(XCB_WINDOW_NONE);
            free(reply);
            if (child == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
            if (aware(child)) return child;
            window = child;
        }
        return XCB_WINDOW_NONE;
    }
    // Takes at most five values, the room in a message of format 32; those not given stay zero.
    // With an empty event mask the server delivers the message to the client that created the
    // target window.
    void send(xcb_window_t target, xcb_atom_t type, std::initializer_list<uint32_t> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = type;
        int i = 0;
        for (uint32_t value : data)
            event.data.data32[i++] = value;
        xcb_send_event(m_c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_c);
    }
    // Answers requests for the files until `done` takes a message or ten seconds pass.
    void pump(Outcome& outcome, const std::function<bool(const xcb_client_message_event_t&)>& done) {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            // Polls instead of blocking, so that a silent target cannot hold the caller past the
            // deadline.
            xcb_generic_event_t* event = xcb_poll_for_event(m_c);
            if (!event) {
                QThread::msleep(5);
                continue;
            }
            // The top bit marks events sent by another client: a client message, type 33, arrives
            // as 0xA1 and is compared as 0x21.
            const uint8_t type = event->response_type & 0x7f;
            bool stop = false;
            if (type == XCB_SELECTION_REQUEST) {
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                ++outcome.requests;
            } else if (type == XCB_CLIENT_MESSAGE) {
                stop = done(*reinterpret_cast<xcb_client_message_event_t*>(event));
            }
            free(event);
            if (stop) return;
        }
    }
    void answer(const xcb_selection_request_event_t& request) {
        // Older clients may name no property; by convention the target's name then serves as the
        // property.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        if (request.target == m_uriList) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, m_uriList, 8,
                                uint32_t(m_data.size()), m_data.constData());
        } else if (request.target == m_targets) {
            const xcb_atom_t list[] = {m_targets, m_uriList};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2,
                                list);
        } else {
            // No property in the notice tells the requestor that this type is refused, so it need
            // not wait for data.
            notify.property = XCB_ATOM_NONE;
        }
        // Sent after the property is written, since the requestor reads it on this notice.
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(m_c);
    }
    // The focus itself does not matter: the server handles a connection's requests in order, so
    // its reply shows that all earlier ones were processed.
    void sync() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    QByteArray m_data;
    xcb_atom_t m_aware = 0, m_enter = 0, m_position = 0, m_status = 0, m_leave = 0, m_drop = 0,
               m_finished = 0, m_selection = 0, m_copy = 0, m_uriList = 0, m_targets = 0;
};
