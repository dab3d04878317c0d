#pragma once

#include "platform/NetworkState.h"

// A network state fixed by the test, standing in for the system's while it lives; counts the
// questions asked.
class FixedNetwork : public NetworkState {
public:
    explicit FixedNetwork(bool offline) : m_offline(offline) { NetworkState::setShared(this); }
    ~FixedNetwork() override { NetworkState::setShared(nullptr); }
    bool isOffline() override {
        ++asked;
        return m_offline;
    }
    int asked = 0;

private:
    bool m_offline;
};
