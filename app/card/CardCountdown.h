#pragma once

#include <QWidget>

class CardModel;

// The countdown bar at the top of the footer: a 3-point capsule track, and on it a fill from the
// leading end that shrinks with the time left; the fill is muted while the countdown is held (the
// pointer is over the card or the card is pinned), in the accent colour otherwise.
class CardCountdown : public QWidget {
    Q_OBJECT
public:
    explicit CardCountdown(const CardModel& model, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(0, height); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int height = 3;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const CardModel& m_model;
};
