#pragma once

#include <QString>

#include <memory>

// Short event sounds by name ("Pop" when a shot is handled, "Basso" for an error). Playing never
// blocks and never fails: where no sound system answers, nothing is heard.
class Sounds {
public:
    virtual ~Sounds() = default;
    virtual void play(const QString& name) = 0;

    // The desktop's event sounds.
    static Sounds& system();
};

// The freedesktop sound theme through libcanberra. A name is played as the theme's event sound
// of the same meaning ("Pop" as "message-new-instant", "Basso" as "dialog-error"); an unknown name
// is passed on as it is. The context is made on first use; when it cannot be made or opened,
// every later call is silent.
class CanberraSounds final : public Sounds {
public:
    CanberraSounds();
    ~CanberraSounds() override;
    void play(const QString& name) override;

    // The theme's event id for a name.
    static QString eventID(const QString& name);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
